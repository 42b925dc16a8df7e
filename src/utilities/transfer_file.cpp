#include "utilities/transfer_file.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "dates/dates.h"
#include "db/timecards/tc.h"
#include "timecards/notes.h"

namespace {

// The number the n digits of s from at spell; n a constant, so that each
// use is a few instructions and no loop (an import reads six per card).
template <std::size_t n>
int digits(std::string_view s, std::size_t at) {
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v * 10 + (s[at + i] - '0');
  return v;
}

}  // namespace

void append_transfer_card_line(std::string& out, const Timecard& card) {
  const std::string short_date = stored_to_short_date(card.date);
  const int client = card.client % 1000, project = card.project % 1000, task = card.task % 1000,
            minutes = card.minutes % 10000;
  if (client >= 0 && project >= 0 && task >= 0 && minutes >= 0 && short_date.size() >= 6 &&
      short_date.find('\0') == std::string::npos) {
    // The usual card, written without snprintf: an export writes one per card.
    char line[22];
    std::memcpy(line, short_date.data(), 6);
    char* d = line + 6;
    for (auto [value, width] : {std::pair{client, 3}, {project, 3}, {task, 3}, {minutes, 4}}) {
      for (int i = width - 1; i >= 0; --i, value /= 10) d[i] = static_cast<char>('0' + value % 10);
      d += width;
    }
    line[19] = card.erased ? '*' : ' ';
    line[20] = '\r';
    line[21] = '\n';
    out.append(line, sizeof line);
    return;
  }
  std::string padded = short_date;
  padded.resize(6, '0');
  char line[40];
  std::snprintf(line, sizeof line, "%.6s%03d%03d%03d%04d%c\r\n", padded.c_str(), card.client % 1000,
                card.project % 1000, card.task % 1000, card.minutes % 10000, card.erased ? '*' : ' ');
  out += line;
}

void transfer_card_line_of_record(const char* text, bool erased, char (&line)[kTransferCardLine]) {
  // The usual record: a date of eight characters and every code and the
  // minutes in digits, which the line then holds as they are (the date
  // without its century).
  // (The codes and minutes are the thirteen bytes before the flag: two
  // words of eight that overlap.)
  static_assert(kTcFlagAt - kTcClientAt == 13);
  if (tc_date_length(text) == 8 && tc_eight_digits(text + kTcClientAt) && tc_eight_digits(text + kTcFlagAt - 8)) {
    std::memcpy(line, text + 2, 6);
    std::memcpy(line + 6, text + kTcClientAt, kTcFlagAt - kTcClientAt);
    line[19] = erased ? '*' : ' ';
    line[20] = '\r';
    line[21] = '\n';
    return;
  }
  Timecard card;
  tc_parse_record(std::string_view(text, kTcRecordText), 0, erased, card);
  std::string out;
  append_transfer_card_line(out, card);
  // Every field is kept to its width: the line is always of this length.
  out.resize(kTransferCardLine, ' ');
  std::memcpy(line, out.data(), kTransferCardLine);
}

bool parse_card_line(std::string_view line, TransferCard& out) {
  // Nineteen digits, looked at eight at a time (the last eight overlap).
  if (line.size() < 19 || !tc_eight_digits(line.data()) || !tc_eight_digits(line.data() + 8) ||
      !tc_eight_digits(line.data() + 11))
    return false;
  const int yy = digits<2>(line, 0);
  if (!valid_short_date(yy, digits<2>(line, 2), digits<2>(line, 4))) return false;
  // The stored date: the century of the windowed year, then the six digits.
  const bool last_century = full_year(yy) < 2000;
  const char date[8] = {
      last_century ? '1' : '2', last_century ? '9' : '0', line[0], line[1], line[2], line[3], line[4], line[5]};
  // Assigned only when it changes: the cards of a day follow one another.
  if (out.date.size() != sizeof date || std::memcmp(out.date.data(), date, sizeof date) != 0)
    out.date.assign(date, sizeof date);
  out.client = digits<3>(line, 6);
  out.project = digits<3>(line, 9);
  out.task = digits<3>(line, 12);
  out.minutes = digits<4>(line, 15);
  out.erased = line.size() > 19 && line[19] == '*';
  return true;
}

char transfer_line_kind(std::string_view line) {
  for (char c : line)
    if (c != ' ') return c == '\x1A' ? 0 : c;
  return 0;
}

bool TransferReader::line(std::string_view& out, std::size_t* at) {
  if (pos_ >= bytes_.size()) return false;
  if (at) *at = pos_;
  std::size_t end = bytes_.find('\n', pos_);
  std::size_t next = end == std::string_view::npos ? bytes_.size() : end + 1;
  if (end == std::string_view::npos) end = bytes_.size();
  out = bytes_.substr(pos_, end - pos_);
  while (!out.empty() && out.back() == '\r') out.remove_suffix(1);
  pos_ = next;
  return true;
}

bool TransferReader::usual_card_line(std::string_view& out) {
  if (bytes_.size() - pos_ < 22) return false;
  const char* p = bytes_.data() + pos_;
  // Its nineteen digits hold no line end; neither does the mark, and only
  // one CR comes before the LF: line() would strip exactly that CR.
  if (p[20] != '\r' || p[21] != '\n' || p[19] == '\r' || p[19] == '\n' || !tc_eight_digits(p) ||
      !tc_eight_digits(p + 8) || !tc_eight_digits(p + 11))
    return false;
  out = bytes_.substr(pos_, 20);
  pos_ += 22;
  return true;
}

bool TransferReader::next(TransferItem& item) {
  item.kind = TransferItem::kBadLine;
  for (std::string_view& l : item.lines) l = {};
  item.third_line_at = item.third_line_length = 0;
  item.note.clear();
  item.note_block.clear();
  item.has_id = false;
  std::string_view text;
  bool pending_note = false;
  for (;;) {
    std::size_t at = 0;
    std::size_t before = pos_;
    char kind = 0;
    if (usual_card_line(text)) {
      kind = text[0];  // a digit
    } else {
      if (!line(text, &at)) return false;  // a note block at the end is dropped
      kind = transfer_line_kind(text);
    }
    if (kind == 0) continue;
    if (kind == 'N' && !pending_note) {
      // "N" and one digit: the lines announced; each is consumed, the
      // first eight kept, each cut to a note line's width.
      std::size_t n_at = text.find('N');
      char count_char = n_at + 1 < text.size() ? text[n_at + 1] : '0';
      int count = count_char >= '0' && count_char <= '9' ? count_char - '0' : 0;
      item.note_block.push_back(text);
      for (int i = 0; i < count; ++i) {
        std::string_view note_line;
        if (!line(note_line)) break;
        item.note_block.push_back(note_line);
        if (static_cast<int>(item.note.size()) < kNoteLines) item.note.push_back(note_line.substr(0, kNoteWidth));
      }
      pending_note = true;
      continue;
    }
    if (pending_note && (kind == 'D' || kind == 'I' || kind == 'N')) {
      // The note block belonged to no card: dropped, and this line read again.
      pos_ = before;
      item.note.clear();
      item.note_block.clear();
      pending_note = false;
      continue;
    }
    if (kind == 'D') {
      item.kind = TransferItem::kHeader;
      item.lines[0] = text;
      line(item.lines[1]);
      std::size_t third = pos_;
      if (line(item.lines[2], &third)) {
        item.third_line_at = third;
        item.third_line_length = item.lines[2].size();
      }
      return true;
    }
    if (kind == 'I') {
      item.kind = TransferItem::kId;
      item.lines[0] = text;
      seen_id_ = true;
      return true;
    }
    item.lines[0] = text;
    if (seen_id_ && parse_card_line(text, item.card)) {
      item.kind = TransferItem::kCard;
      item.has_id = true;
      return true;
    }
    // A note block before a line that is no card goes with it.
    item.note.clear();
    item.note_block.clear();
    item.kind = TransferItem::kBadLine;
    ++bad_lines_;
    return true;
  }
}
