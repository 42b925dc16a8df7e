// Timecard notes: the lines, joining and splitting, the notes file and the
// note editor.
#include "timecards/notes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "db/dbt.h"
#include "db/engine.h"
#include "db/timecards/tc.h"
#include "screen/field.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "timecards/card_screen.h"

NoteState g_notes;

namespace {

constexpr char kFormFeed = 0x0C;
constexpr std::uint8_t kNoteAttr = 0x4F;

std::string blank_line() { return std::string(kNoteWidth, ' '); }

std::string_view trim_blanks(std::string_view s) {
  std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// The ten bytes of a memo reference as the engine takes them (blanks for
// an empty one).
void memo_field_bytes(std::string_view memo, char out[kMemoFieldWidth]) {
  std::memset(out, ' ', kMemoFieldWidth);
  std::size_t n = std::min<std::size_t>(memo.size(), kMemoFieldWidth);
  // The reference is right-aligned; keep its last ten characters.
  std::memcpy(out + (kMemoFieldWidth - n), memo.data() + (memo.size() - n), n);
}

// Reads the text of a memo reference from a notes file: 1 / 0.
int read_memo_text(DbtHandle* notes, std::string_view memo, std::string& text) {
  char field[kMemoFieldWidth];
  memo_field_bytes(memo, field);
  std::vector<char> buf(kMemoTextMax + 1, '\0');
  if (dbt_read(notes, field, buf.data()) != DbStatus::Ok) return 0;
  buf[kMemoTextMax] = '\0';
  text.assign(buf.data());
  return 1;
}

// Writes a NUL-terminated text as a new note: 1 with its reference in
// memo / 0.
int write_memo_text(DbtHandle* notes, const char* text, std::string& memo) {
  char field[kMemoFieldWidth];
  if (dbt_write(notes, text, field) != DbStatus::Ok) return 0;
  memo.assign(field, kMemoFieldWidth);
  return 1;
}

// The pieces of a note text that become its lines: carriage returns and
// line feeds dropped (the bytes are moved together in place), split at
// form feeds, at most kNoteLines pieces of at most kNoteWidth characters.
// Returns the pieces found.
int note_pieces(char* text, std::size_t length, std::array<std::string_view, kNoteLines>& piece) {
  char* end = std::remove_if(text, text + length, [](char c) { return c == '\r' || c == '\n'; });
  std::string_view rest(text, static_cast<std::size_t>(end - text));
  int n = 0;
  while (n < kNoteLines) {
    const std::size_t feed = rest.find(kFormFeed);
    piece[static_cast<std::size_t>(n++)] = rest.substr(0, feed).substr(0, kNoteWidth);
    if (feed == std::string_view::npos) break;
    rest.remove_prefix(feed + 1);
  }
  return n;
}

}  // namespace

void reset_notes() {
  clear_note_lines();
  g_notes.note_changed = 0;
}

void clear_note_lines() {
  for (auto& line : g_notes.lines) line = blank_line();
}

bool memo_has_note(std::string_view memo) {
  std::int32_t block = 0;
  return dbt_reference(memo, &block) == MemoRef::Block;
}

std::string join_note_lines() {
  std::string text;
  for (const auto& line : g_notes.lines) {
    std::string_view t = trim_blanks(line);
    if (t.empty()) continue;
    if (!text.empty()) text += kFormFeed;
    text += t;
  }
  return text;
}

void split_note_text(std::string_view text) {
  clear_note_lines();
  std::string kept(text);
  std::array<std::string_view, kNoteLines> piece;
  const int n = note_pieces(kept.data(), kept.size(), piece);
  for (int i = 0; i < n; ++i) {
    std::string& line = g_notes.lines[static_cast<std::size_t>(i)];
    line.assign(piece[static_cast<std::size_t>(i)]);
    line.resize(kNoteWidth, ' ');
  }
}

int read_note_ref(std::string_view memo, bool wait) {
  if (!memo_has_note(memo)) {
    clear_note_lines();
    return 1;
  }
  clear_note_lines();
  std::string text;
  if (!read_memo_text(g_tcdb.tc_notes, memo, text)) {
    show_message("CANNOT READ TIMECARD NOTE");
    if (wait) wait_key();
    return 0;
  }
  split_note_text(text);
  return 1;
}

bool read_note_listing(std::string_view memo, NoteListing& out) {
  if (note_listing_of(g_tcdb.tc_notes, memo, out)) return true;
  show_message("CANNOT READ TIMECARD NOTE");
  return false;
}

namespace {

// The non-empty trimmed lines of the text in out.text (length bytes).
void list_lines(std::size_t length, NoteListing& out) {
  std::array<std::string_view, kNoteLines> piece;
  const int n = note_pieces(out.text.data(), length, piece);
  for (int i = 0; i < n; ++i) {
    const std::string_view t = trim_blanks(piece[static_cast<std::size_t>(i)]);
    if (!t.empty()) out.lines[static_cast<std::size_t>(out.count++)] = t;
  }
}

}  // namespace

bool note_listing_of(DbtHandle* notes, std::string_view memo, NoteListing& out) {
  out.count = 0;
  if (!memo_has_note(memo)) return true;
  char field[kMemoFieldWidth];
  memo_field_bytes(memo, field);
  out.text.resize(kMemoTextMax + 1);
  if (!notes || dbt_read(notes, field, out.text.data()) != DbStatus::Ok) return false;
  // The text ends at its first NUL, as a note read into the lines does.
  out.text[kMemoTextMax] = '\0';
  list_lines(std::strlen(out.text.data()), out);
  return true;
}

void note_listing_of_text(std::string_view text, NoteListing& out) {
  out.count = 0;
  text = text.substr(0, std::min(text.find('\0'), static_cast<std::size_t>(kMemoTextMax)));
  out.text.resize(std::max(out.text.size(), text.size()));
  text.copy(out.text.data(), text.size());
  list_lines(text.size(), out);
}

void NoteTexts::read(DbtHandle* notes, std::vector<Wanted> wanted, std::size_t budget) {
  texts_.clear();
  at_.clear();
  kept_ = 0;
  cut_ = false;
  if (!notes || wanted.empty()) return;
  std::sort(wanted.begin(), wanted.end(), [](const Wanted& a, const Wanted& b) {
    return a.block < b.block || (a.block == b.block && a.place < b.place);
  });
  // In block order the notes file is read through its read-ahead buffer;
  // a pass that writes nothing leaves nothing in it.
  constexpr std::size_t kReadAhead = 256 * 1024;
  const bool buffered = dbt_set_buffer_size(notes, kReadAhead) == DbStatus::Ok;
  // Room for all that may be kept, taken once: the pages not written are
  // never touched, and the texts are never moved.
  budget = std::min(budget, std::size_t{1} << 31);  // offsets stay below 4 GB
  texts_.reserve(budget + kMemoTextMax + 1);
  std::uint32_t last = 0;
  for (const Wanted& w : wanted) last = std::max(last, w.place);
  at_.assign(std::size_t{last} + 1, kNone);
  std::vector<char> text(kMemoTextMax + 1);
  for (const Wanted& w : wanted) {
    if (texts_.size() >= budget) {
      cut_ = true;
      break;
    }
    // The memo field of the block: its number right-aligned in blanks.
    char field[kMemoFieldWidth];
    std::memset(field, ' ', sizeof field);
    for (std::int32_t n = w.block, i = kMemoFieldWidth - 1; n > 0 && i >= 0; n /= 10, --i)
      field[i] = static_cast<char>('0' + n % 10);
    if (dbt_read(notes, field, text.data()) != DbStatus::Ok) continue;
    text[kMemoTextMax] = '\0';
    at_[w.place] = static_cast<std::uint32_t>(texts_.size());
    texts_.append(text.data());
    texts_ += '\0';
    ++kept_;
  }
  if (buffered) static_cast<void>(dbt_set_buffer_size(notes, 0));
}

const char* NoteTexts::text_of(std::uint32_t place) const {
  if (place >= at_.size() || at_[place] == kNone) return nullptr;
  return texts_.data() + at_[place];
}

namespace {

// Stores text (length bytes, then a NUL) as a new note and puts its
// reference into memo; with no text memo becomes empty. A failure is shown
// and waited on, memo kept.
int store_note_text(const char* text, std::size_t length, std::string& memo) {
  if (length == 0) {
    memo.clear();
    return 1;
  }
  char field[kMemoFieldWidth];
  if (dbt_write(g_tcdb.tc_notes, text, field) != DbStatus::Ok) {
    show_error("NOTE UPDATE FAILED");
    wait_key();
    return 0;
  }
  memo.assign(field, kMemoFieldWidth);
  return 1;
}

}  // namespace

int write_note_ref(std::string& memo) {
  const std::string text = join_note_lines();
  return store_note_text(text.c_str(), text.size(), memo);
}

int write_note_of(std::span<const std::string_view> lines, std::string& memo) {
  // Each line as set_note_line keeps it, joined as join_note_lines does,
  // in a buffer of the longest text (an import writes a note per card).
  char text[kNoteLines * (kNoteWidth + 1) + 1];
  std::size_t length = 0;
  const std::size_t n = std::min<std::size_t>(lines.size(), kNoteLines);
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view t = trim_blanks(trim_blanks(lines[i]).substr(0, kNoteWidth));
    if (t.empty()) continue;
    if (length > 0) text[length++] = kFormFeed;
    std::memcpy(text + length, t.data(), t.size());
    length += t.size();
  }
  text[length] = '\0';
  return store_note_text(text, length, memo);
}

int load_note_of_record(int recno) {
  Timecard& slot = g_stack.slots[0];
  if (!tc_read_into_slot(recno, slot)) return 0;
  if (!memo_has_note(slot.memo)) return 0;
  return read_note_ref(slot.memo);
}

int next_note_line(int& line, std::string& out) {
  while (line >= 0 && line < kNoteLines) {
    std::string_view t = trim_blanks(g_notes.lines[line++]);
    if (!t.empty()) {
      out.assign(t);
      return 1;
    }
  }
  return 0;
}

void set_note_line(int line, std::string_view text) {
  if (line < 0 || line >= kNoteLines) return;
  std::string t(trim_blanks(text));
  if (t.size() > static_cast<std::size_t>(kNoteWidth)) t.resize(kNoteWidth);
  t.resize(kNoteWidth, ' ');
  g_notes.lines[line] = t;
}

int copy_note(DbtHandle* target) {
  Timecard& slot = g_stack.slots[0];
  if (!memo_has_note(slot.memo)) {
    // A bad reference is copied as no note: in the new file its number
    // could name another card's note.
    slot.memo.clear();
    return 0;
  }
  std::string text;
  if (!read_memo_text(g_tcdb.tc_notes, slot.memo, text)) {
    show_message("CANNOT READ TIMECARD NOTE");
    slot.memo.clear();
    return 0;
  }
  std::string fresh;
  if (!write_memo_text(target, text.c_str(), fresh)) {
    show_error("NOTE UPDATE FAILED");
    slot.memo.clear();
    return 0;
  }
  slot.memo = fresh;
  return 1;
}

int note_window() {
  save_cursor();
  show_help_box("Timecard Note");
  int key = edit_lines(screen_pos(10, 14), kNoteLines, kNoteWidth, g_notes.lines, kNoteAttr,
                       {kKeyF1, kKeyF2, kKeyEsc, kKeyF10}, 2);
  restore_cursor();
  // Esc and F10 end the form without saving: the note is not changed.
  if (key != kKeyEsc && key != kKeyF10) g_notes.note_changed = 1;
  return key;
}
