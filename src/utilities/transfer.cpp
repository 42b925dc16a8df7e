#include "utilities/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "dates/dates.h"
#include "db/file_layer.h"
#include "db/journal.h"
#include "db/ndx_build.h"
#include "db/timecards/tc.h"
#include "db/timecards/tc_rebuild.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "platform/settings.h"
#include "screen/console.h"
#include "screen/field.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "screen/window.h"
#include "timecards/date_entry.h"
#include "timecards/notes.h"
#include "timecards/own_files.h"
#include "timecards/person.h"
#include "utilities/disk_kind.h"
#include "utilities/prompts.h"
#include "utilities/transfer_file.h"
#include "utilities/utility_state.h"

namespace {

constexpr int kNameWidth = 35;
// The work index of an export or archive lives in the DATA folder, which
// the program's lock keeps to one program at a time (two programs started
// in one current folder must not share it).
std::string io_index() { return tc_data_path("IO.NDX"); }
constexpr int kIoKeyLength = 11;  // employee and the stored date: the real century orders the years

const std::string& rule79() {
  static const std::string r(79, '\xCD');
  return r;
}

void wait_any() { static_cast<void>(read_key()); }

void message_and_wait(const char* text) {
  show_message(text);
  wait_any();
}

void error_and_wait(const char* text) {
  show_error(text);
  wait_any();
}

// The file name field: the configured name unless it does not fit or has
// a letter the page cannot show. name is the host's UTF-8 on both sides;
// the field holds its CP437 form.
bool edit_name(std::string& name, int prompt_row, const char* prompt) {
  put_text(screen_pos(prompt_row, 16), prompt, kAttrBright);
  set_cursor(screen_pos(prompt_row + 1, 16));
  std::string shown;
  if (!path_to_screen(name, shown) || static_cast<int>(shown.size()) > kNameWidth) shown.clear();
  int start = static_cast<int>(shown.size());
  if (start >= kNameWidth) start = kNameWidth - 1;
  int key = edit_field(shown, kNameWidth, kAttrMessage, {kKeyEnter}, kFieldFileName, start, false, true);
  if (key == kKeyEsc) return false;
  trim(shown);
  name = path_from_screen(shown);
  return true;
}

std::string folder_prefix(const std::string& host) {
  std::size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return "";
  return host.substr(0, slash + 1);
}

std::string range_text(const std::string& date, const char* none) {
  std::string t = date;
  trim(t);
  return t.empty() ? std::string(none) : t;
}

// The three header lines of a block.
std::string header_block(const char* word, long count, const std::string& from, const std::string& to,
                         const std::string& name) {
  refresh_today();
  std::string first =
      format_text("%s %ld TIMECARDS FROM %s THRU %s BY %-12s", word, count, range_text(from, "[1st card]").c_str(),
                  range_text(to, "[last card]").c_str(), name.c_str());
  std::string out = format_text("DISK: %s\r\n", first.c_str());
  out += format_text("%s ON %8s AT %9s\r\n", word, g_today.today.c_str(), g_today.clock_12h.c_str());
  out += format_text("%78s\r\n", " ");
  return out;
}

// Bytes of the table's record buffer while the scan reads every record.
constexpr std::uint16_t kScanBuffer = 32 * 1024;

// While a transfer scans, marks or appends its cards the table's record
// buffer is large (one read or write per many records, not one per
// fourteen), and afterwards as the table opened with.
struct LargeTableBuffer {
  static bool table_open() { return g_tcdb.tc_table && g_tcdb.tc_table->state != kDbfFree; }
  LargeTableBuffer() {
    if (table_open()) static_cast<void>(dbf_set_buffer_size(g_tcdb.tc_table, kScanBuffer));
  }
  ~LargeTableBuffer() {
    if (table_open()) static_cast<void>(dbf_set_buffer_size(g_tcdb.tc_table, 0));
  }
  LargeTableBuffer(const LargeTableBuffer&) = delete;
  LargeTableBuffer& operator=(const LargeTableBuffer&) = delete;
};

// While an import or unarchive adds its cards the notes file holds their
// new texts back and writes many at once (a commit writes what it still
// holds), and afterwards it is as it opened.
struct HeldNoteWrites {
  static constexpr std::size_t kBytes = 1024 * 1024;
  static bool notes_open() { return g_tcdb.tc_notes && g_tcdb.tc_notes->in_use; }
  HeldNoteWrites() {
    if (notes_open()) static_cast<void>(dbt_set_buffer_size(g_tcdb.tc_notes, kBytes));
  }
  ~HeldNoteWrites() {
    if (notes_open()) static_cast<void>(dbt_set_buffer_size(g_tcdb.tc_notes, 0));
  }
  HeldNoteWrites(const HeldNoteWrites&) = delete;
  HeldNoteWrites& operator=(const HeldNoteWrites&) = delete;
};

void put_line(std::string& out, std::string_view line) {
  out.append(line);
  out.append("\r\n");
}

// A card found for a transfer as its writing needs it, kept in 28 bytes
// whatever its texts: the cards of a piece of the walk are held until
// they are written.
struct FoundCard {
  char line[kTransferCardLine];  // its card line with CR LF
  std::int32_t block;            // the first block of its note; 0 none
  std::int16_t employee;         // EMPNUM (a field of three characters)
};

// The memo field that names block: its number right-aligned in blanks.
void memo_field_of(std::int32_t block, char (&field)[kMemoFieldWidth]) {
  std::memset(field, ' ', sizeof field);
  for (std::int32_t n = block, i = kMemoFieldWidth - 1; n > 0 && i >= 0; n /= 10, --i)
    field[i] = static_cast<char>('0' + n % 10);
}

// The first block of the note a record's text names, as the card read
// from it has it; 0 for none. Most cards have none: ten NULs.
std::int32_t note_block_of_record(const char* text) {
  static constexpr char kNoMemo[kMemoFieldWidth] = {};
  if (std::memcmp(text + kTcMemoAt, kNoMemo, kMemoFieldWidth) == 0) return 0;
  std::int32_t block = 0;
  return dbt_reference(std::string_view(text + kTcMemoAt, kMemoFieldWidth), &block) == MemoRef::Block ? block : 0;
}

// The notes of the cards a scan found, as it read them: bit p of noted is
// set when the p-th card found names a note, whose first block is then in
// blocks (in the same order as the cards).
struct FoundNotes {
  std::vector<std::uint64_t> noted;
  std::vector<std::uint32_t> before;  // by word of noted: the cards with a note before it
  std::vector<std::int32_t> blocks;

  void clear() {
    noted.clear();
    before.clear();
    blocks.clear();
  }
  void add(std::size_t p, std::int32_t block) {
    if (p / 64 >= noted.size()) noted.resize(p / 64 + 1, 0);
    noted[p / 64] |= std::uint64_t{1} << (p % 64);
    blocks.push_back(block);
  }
  // Once every card is added: the counts that block_of looks up.
  void finish() {
    before.resize(noted.size());
    std::uint32_t n = 0;
    for (std::size_t w = 0; w < noted.size(); ++w) {
      before[w] = n;
      n += static_cast<std::uint32_t>(std::popcount(noted[w]));
    }
  }
  // The first block of the p-th card's note; 0 when it names none.
  std::int32_t block_of(std::size_t p) const {
    const std::size_t w = p / 64;
    const std::uint64_t bit = std::uint64_t{1} << (p % 64);
    if (w >= noted.size() || !(noted[w] & bit)) return 0;
    return blocks[before[w] + static_cast<std::uint32_t>(std::popcount(noted[w] & (bit - 1)))];
  }
};

// The number a date of eight digits spells; false for another date.
bool date_number(std::string_view date, std::uint64_t* number) {
  if (date.size() != 8 || !tc_eight_digits(date.data())) return false;
  std::uint64_t n = 0;
  for (const char c : date) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  *number = n;
  return true;
}

// Turns the keys pairs holds as numbers into their digits.
void spell_out_keys(NdxPairs& pairs) {
  const std::size_t kl = static_cast<std::size_t>(pairs.key_length);
  pairs.keys.resize(pairs.numbers.size() * kl);
  for (std::size_t i = 0; i < pairs.numbers.size(); ++i) {
    std::uint64_t v = pairs.numbers[i];
    for (std::size_t b = kl; b-- > 0; v /= 10) pairs.keys[i * kl + b] = static_cast<char>('0' + v % 10);
  }
  std::vector<std::uint64_t>().swap(pairs.numbers);
}

// Scans the table for the cards of the range (erased ones included) and
// builds IO.NDX over them: employee and date order, each key naming the
// card's place among the found ones plus one. Gives the record numbers of
// the cards found, in record order, and the count of those already
// exported; 0 cards when none or on failure, -1 after its message when a
// record cannot be read (an export without it would lose that card's
// place in the file while saying it worked). Four bytes a card are all
// that is kept, and the notes they name: the writing reads the cards
// back, and their notes ahead of them. order gets the positions of the
// cards in the order of the built file's keys, so that the writing goes
// through them without reading the file back.
long build_io_index(const std::string& lower, const std::string& upper, std::vector<std::int32_t>& cards,
                    FoundNotes& notes, std::vector<std::uint32_t>& order, long& exported) {
  cards.clear();
  notes.clear();
  order.clear();
  exported = 0;
  remove_every_case(io_index());
  const std::int32_t count = tc_record_count(g_tcdb.tc_table);
  NdxPairs pairs;
  pairs.key_length = kIoKeyLength;
  // Room for every card: the pages a smaller range leaves unused are never
  // touched. The keys go as numbers while every date is eight digits.
  const std::size_t room_for = static_cast<std::size_t>(std::max(count, 0));
  pairs.numbers.reserve(room_for);
  pairs.recnos.reserve(room_for);
  cards.reserve(room_for);
  bool text_keys = false;
  std::uint64_t low = 0, high = 0;
  const bool digit_bounds = date_number(lower, &low) && date_number(upper, &high);
  char text[kTcRecordText + 1];
  {
    // The whole table is read in order: many records per read.
    const LargeTableBuffer large_buffer;
    for (std::int32_t r = 1; r <= count; ++r) {
      int deleted = 0;
      if (dbf_read(g_tcdb.tc_table, r, text, &deleted) != DbStatus::Ok) {
        cards.clear();
        error_and_wait("IOFLAG GETREC FAILED");
        return -1;
      }
      // The date up to a NUL and the employee, as the card read from the
      // record has them.
      const std::string_view date(text, tc_date_length(text));
      // Dates and bounds of eight digits compare as the numbers they spell.
      std::uint64_t date_digits = 0;
      const bool digits = date_number(date, &date_digits);
      if (digits && digit_bounds ? date_digits < low || date_digits > high : date < lower || date > upper) continue;
      const int employee = tc_field_number(std::string_view(text + kTcEmployeeAt, 3));
      // People are 1-999, as the report's walk takes them: a card of
      // employee 0 (a damaged or foreign record) is no one's to move.
      if (employee < 1) continue;
      if (tc_record_exported(text)) ++exported;
      if (!text_keys && !digits) {
        text_keys = true;
        spell_out_keys(pairs);
      }
      if (const std::int32_t block = note_block_of_record(text)) notes.add(cards.size(), block);
      // The pair's record number is the card's place among the found ones,
      // plus one.
      cards.push_back(r);
      const auto place = static_cast<std::int32_t>(cards.size());
      if (text_keys) {
        pairs.add(tc_build_key(date, kIoKeyLength, employee).c_str(), place);
      } else {
        // The digits of the key tc_build_key makes: three of the employee, the eight of the date.
        pairs.numbers.push_back(static_cast<std::uint64_t>(employee) * 100000000 + date_digits);
        pairs.recnos.push_back(place);
      }
    }
  }
  if (cards.empty()) return 0;
  notes.finish();
  NdxBuildRoom room;
  if (ndx_build(path_for_write(io_index()), "EMPNUM+WORKDATE", 'C', pairs, true, &room) != DbStatus::Ok) {
    error_and_wait("UNABLE TO CREATE IO-OPERATION INDEX FILE");
    cards.clear();
    return 0;
  }
  // The pair of the i-th card found names place i + 1: the pair's index is
  // the card's position.
  const std::size_t keys = room.sorted_count(pairs);
  order.resize(keys);
  for (std::size_t pos = 0; pos < keys; ++pos) order[pos] = room.sorted_at(pos);
  return static_cast<long>(cards.size());
}

// Export's flag rewrite or archive's erasing of the written cards, one
// commit per batch, or one for all of them (with what else is pending,
// such as the archive block) when one_commit is set. False after its
// message when a step failed (the cards of the batch it was in keep their
// state).
bool mark_written_cards(int kind, const std::vector<std::int32_t>& recnos, bool one_commit) {
  long in_batch = 0;
  char text[kTcRecordText + 1];
  char marked[kTcRecordText];
  // The cards come in record order: the large buffer takes them in runs.
  const LargeTableBuffer large_buffer;
  for (const std::int32_t recno : recnos) {
    if (kind == kDiskExport) {
      int deleted = 0;
      if (dbf_read(g_tcdb.tc_table, recno, text, &deleted) != DbStatus::Ok) {
        tc_abandon_save();
        error_and_wait("IOFLAG GETREC FAILED");
        return false;
      }
      // The record as its card would be written back with the flag set.
      tc_exported_record(text, marked);
      if (dbf_update(g_tcdb.tc_table, recno, marked) != DbStatus::Ok ||
          (deleted && dbf_erase(g_tcdb.tc_table, recno) != DbStatus::Ok)) {
        tc_abandon_save();
        error_and_wait("IOFLAG UPDATE FAILED");
        return false;
      }
    } else if (dbf_erase(g_tcdb.tc_table, recno) != DbStatus::Ok) {
      tc_abandon_save();
      error_and_wait("DELETE FAILED");
      return false;
    }
    if (!one_commit && ++in_batch >= g_utilities.transfer_batch) {
      in_batch = 0;
      if (tc_commit_save() != DbStatus::Ok) {
        error_and_wait(kind == kDiskExport ? "IOFLAG UPDATE FAILED" : "DELETE FAILED");
        return false;
      }
    }
  }
  // The archive's one commit holds its block too: a failure there is the
  // archive's write failing, whichever file refused it.
  if (tc_commit_save() != DbStatus::Ok) {
    error_and_wait(kind == kDiskExport ? "IOFLAG UPDATE FAILED"
                   : one_commit        ? "UNABLE TO WRITE ARCHIVE FILE"
                                       : "DELETE FAILED");
    return false;
  }
  return true;
}

// Writes the block of an export (the whole file, in the commit of the
// flags; without a journal a new file renamed over the target) or an
// archive (appended in the commit of the erasing; without a journal
// synced, cut back on failure), then marks the cards.
// True when host (links followed) is one of the program's own files that
// a transfer block must not go over: any of them for an export, any but
// the configured archive for an archive. Writing an export over the table
// would lose every card.
bool over_own_file(const std::string& host, bool exporting) {
  struct stat target {};
  if (::stat(host.c_str(), &target) != 0 || !is_own_file(target)) return false;
  if (exporting) return true;
  struct stat archive {};
  return ::stat(path_for_write(g_settings.archive_file).c_str(), &archive) != 0 || archive.st_dev != target.st_dev ||
         archive.st_ino != target.st_ino;
}

// The file an export through the journal writes: host, or what it links
// to (a link the user named is followed, as a shell redirection would).
std::string export_target(const std::string& host) {
  std::string target = host;
  struct stat link {};
  if (::lstat(host.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* real = ::realpath(host.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  return target;
}

// The cards of one piece of the walk of IO.NDX, kept in record order:
// bit p of in_piece is set for each position p in found among them, and
// the card of p is cards[slot(p)]. A slot is found from the bits (a few
// hundred kilobytes, in the cache) rather than a table by position.
struct WalkPiece {
  std::vector<std::uint64_t> in_piece;  // by position in found
  std::vector<std::uint32_t> before;    // by word of in_piece: the positions of the piece before it
  std::vector<FoundCard> cards;         // in record order

  // The slot of position p, one of the piece's.
  std::size_t slot(std::uint32_t p) const {
    const std::uint64_t below = (std::uint64_t{1} << (p & 63)) - 1;
    return before[p >> 6] + static_cast<std::size_t>(std::popcount(in_piece[p >> 6] & below));
  }
};

// Reads the cards at order indexes from .. to - 1 of the walk (positions
// in found, which holds record numbers in record order) into piece; a
// position named twice (only a damaged index names one so) is read once.
// The records are read in record order, many per read. False when a
// record cannot be read.
bool read_walked_cards(const std::vector<std::int32_t>& found, const std::vector<std::uint32_t>& order,
                       std::size_t from, std::size_t to, WalkPiece& piece) {
  std::vector<std::uint64_t>& in_piece = piece.in_piece;
  std::fill(in_piece.begin(), in_piece.end(), 0);
  for (std::size_t at = from; at < to; ++at)
    if (const std::uint32_t p = order[at]; p < found.size()) in_piece[p >> 6] |= std::uint64_t{1} << (p & 63);
  std::uint32_t n = 0;
  for (std::size_t w = 0; w < in_piece.size(); ++w) {
    piece.before[w] = n;
    n += static_cast<std::uint32_t>(std::popcount(in_piece[w]));
  }
  const LargeTableBuffer large_buffer;
  char text[kTcRecordText + 1];
  FoundCard* f = piece.cards.data();
  for (std::size_t w = 0; w < in_piece.size(); ++w) {
    for (std::uint64_t bits = in_piece[w]; bits != 0; bits &= bits - 1, ++f) {
      const std::size_t p = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      int deleted = 0;
      if (dbf_read(g_tcdb.tc_table, found[p], text, &deleted) != DbStatus::Ok) return false;
      // What the card tc_parse_record reads from the record would give.
      transfer_card_line_of_record(text, deleted != 0, f->line);
      f->block = note_block_of_record(text);
      f->employee = static_cast<std::int16_t>(tc_field_number(std::string_view(text + kTcEmployeeAt, 3)));
    }
  }
  return true;
}

// Reads ahead the notes of the cards walked from order index `from` on,
// as many as the budget is expected to hold at bytes_per_note each (all
// of them for 0; the budget still bounds what is kept): the
// place of a card in ahead is its order index less from. Gives the order
// index the window ends at (past the last card when all of them fit).
std::size_t read_notes_window(const FoundNotes& notes, const std::vector<std::uint32_t>& order, std::size_t from,
                              double bytes_per_note, NoteTexts& ahead) {
  std::vector<NoteTexts::Wanted> wanted;
  const double room = static_cast<double>(g_utilities.notes_ahead_budget);
  std::size_t end = from;
  for (double expected = 0; end < order.size() && (wanted.empty() || expected + bytes_per_note <= room); ++end) {
    const std::int32_t block = notes.block_of(order[end]);
    if (block == 0) continue;
    wanted.push_back({static_cast<std::uint32_t>(end - from), block});
    expected += bytes_per_note;
  }
  ahead.read(g_tcdb.tc_notes, std::move(wanted), g_utilities.notes_ahead_budget);
  return end;
}

void write_transfer_file(TransferRequest& request, const std::vector<std::int32_t>& found, const FoundNotes& notes,
                         const std::vector<std::uint32_t>& order, long count, const std::string& operator_name) {
  const int operator_id = g_person.id;
  const bool exporting = request.kind == kDiskExport;
  if (over_own_file(path_for_write(request.file), exporting)) {
    message_and_wait("CANNOT WRITE A TRANSFER FILE OVER A HOURDESK FILE");
    return;
  }
  console_printf("\rWRITING TO FILE %-50.50s", request.file.c_str());
  std::string out = header_block(exporting ? "EXPORTED" : "ARCHIVED", count, request.from, request.to, operator_name);

  // The cards are written in the order of IO.NDX, walked a piece at a
  // time: the cards of a piece are read back from the table in record
  // order. Their notes are read ahead in the notes file's order for as
  // many cards as the budget holds, which is often all of them: the notes
  // file is then read once, not once per piece.
  constexpr std::size_t kWalkPiece = std::size_t{1} << 17;
  const std::size_t piece_cards = std::min(kWalkPiece, found.size());
  const std::size_t words = (found.size() + 63) / 64;
  WalkPiece piece;
  piece.in_piece.resize(words);
  piece.before.resize(words);
  piece.cards.resize(piece_cards);
  std::vector<std::uint64_t> walked(words);  // positions of every piece so far
  // An export through the journal hands it the file a piece at a time,
  // never holding it whole.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const bool streamed = exporting && g_engine.journal;
  const std::string target = streamed ? export_target(path_for_write(request.file)) : std::string();
  bool kept = !streamed || jnl_write_user_file(target, out, 0644) == DbStatus::Ok;
  if (streamed) out.clear();
  out.reserve(streamed ? kPiece + 4096 : out.size() + found.size() * 22);  // a card line each, notes and ID lines
  NoteListing note;
  NoteTexts notes_ahead;
  // The order indexes the notes read ahead are of, and the bytes of text a
  // note is expected to take: at first none (every note in one window,
  // which most often fits), then a quarter more than the notes kept took.
  std::size_t ahead_from = 0, ahead_end = 0;
  double bytes_per_note = 0;
  int employee = -1;
  for (std::size_t next = 0; next < order.size();) {
    const std::size_t piece_from = next;
    for (std::size_t taken = 0; next < order.size() && taken < piece_cards; ++next)
      if (order[next] < found.size()) ++taken;
    if (!read_walked_cards(found, order, piece_from, next, piece)) {
      remove_every_case(io_index());
      select_person_by_id(operator_id);
      if (streamed) tc_abandon_save();
      error_and_wait("IOFLAG GETREC FAILED");
      return;
    }
    for (std::size_t w = 0; w < words; ++w) walked[w] |= piece.in_piece[w];
    for (std::size_t at = piece_from; at < next; ++at) {
      if (order[at] >= found.size()) continue;
      const FoundCard& f = piece.cards[piece.slot(order[at])];
      if (f.employee != employee) {
        employee = f.employee;
        select_person_by_id(employee);
        out += "ID ";
        out += std::to_string(employee);
        out += '=';
        out += g_person.name.c_str();  // up to a NUL, as printf takes it
        out += "\r\n";
      }
      if (f.block > 0) {
        const char* read_ahead =
            at < ahead_end ? notes_ahead.text_of(static_cast<std::uint32_t>(at - ahead_from)) : nullptr;
        // A note past the window, or one the budget left out of it, starts
        // the next window; one that a window starting at its card did not
        // keep (it cannot be read) is read alone.
        if (!read_ahead && (at >= ahead_end || (notes_ahead.cut() && at > ahead_from))) {
          if (notes_ahead.kept() > 0)
            bytes_per_note =
                1.25 * static_cast<double>(notes_ahead.kept_bytes()) / static_cast<double>(notes_ahead.kept());
          ahead_from = at;
          ahead_end = read_notes_window(notes, order, at, bytes_per_note, notes_ahead);
          read_ahead = notes_ahead.text_of(0);
        }
        bool listed = read_ahead != nullptr;
        if (listed) {
          note_listing_of_text(read_ahead, note);
        } else {
          char memo[kMemoFieldWidth];
          memo_field_of(f.block, memo);
          listed = read_note_listing(std::string_view(memo, kMemoFieldWidth), note);
        }
        if (listed && note.count > 0) {
          out += 'N';
          out += static_cast<char>('0' + note.count);
          out += "\r\n";
          for (int n = 0; n < note.count; ++n) put_line(out, note.lines[static_cast<std::size_t>(n)]);
        }
      }
      out.append(f.line, kTransferCardLine);
      if (streamed && out.size() >= kPiece) {
        kept = kept && jnl_append_user_file(target, out) == DbStatus::Ok;
        out.clear();
      }
    }
  }
  // What the walk held goes before the flags are set and committed.
  notes_ahead = NoteTexts();
  piece = WalkPiece();
  std::string().swap(note.text);
  // The record numbers of the cards written, in record order (found is).
  std::vector<std::int32_t> written;
  written.reserve(found.size());
  for (std::size_t w = 0; w < words; ++w)
    for (std::uint64_t bits = walked[w]; bits != 0; bits &= bits - 1)
      written.push_back(found[w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))]);
  remove_every_case(io_index());
  select_person_by_id(operator_id);

  const std::string host = path_for_write(request.file);
  FileLayer& files = engine_files();
  if (streamed) {
    // The transfer file and the flags of its cards are one commit: the
    // file is written whole through the rollback journal (made by the
    // commit when it is new), so an interrupted export leaves it absent or
    // as it was, with the flags as they were.
    if (!kept || jnl_append_user_file(target, out) != DbStatus::Ok) {
      tc_abandon_save();
      message_and_wait("UNABLE TO CREATE OUTPUT FILE");
      return;
    }
    if (!mark_written_cards(request.kind, written, true)) return;
    // A file written over keeps its bytes' place; it gets the mode a new
    // export file has.
    const int fd = files.open_rw_nofollow(target.c_str());
    if (fd >= 0) {
      if (files.mode_of(fd) != 0644) static_cast<void>(files.set_mode(fd, 0644));
      files.close(fd);
    }
    return;
  }
  if (exporting) {
    if (!replace_file(files, host, out, 0644)) {
      message_and_wait("UNABLE TO CREATE OUTPUT FILE");
      return;
    }
  } else if (g_engine.journal) {
    // The archive block and the erasing of its cards are one commit: the
    // block goes on the end of the archive through the rollback journal.
    // A new archive is made empty first, its folder synced.
    if (!file_exists(host)) {
      const int made = files.create_new(host.c_str(), 0644);
      const bool created = made >= 0 && files.close(made) == 0;
      if (!created || files.sync_dir(folder_of(host).c_str()) != 0) {
        message_and_wait("UNABLE TO CREATE OUTPUT FILE");
        return;
      }
    }
    const int fd = jnl_open_tracked(host);
    if (fd < 0) {
      message_and_wait("UNABLE TO CREATE OUTPUT FILE");
      return;
    }
    const std::int64_t end = files.size(fd);
    const bool ok = end >= 0 && files.write_all(fd, end, out.data(), out.size());
    files.close(fd);
    if (!ok) {
      tc_abandon_save();
      message_and_wait("UNABLE TO WRITE ARCHIVE FILE");
      return;
    }
    if (mark_written_cards(request.kind, written, true)) request.archive_done = true;
    return;
  } else {
    struct stat before {};
    const off_t old_length = ::stat(host.c_str(), &before) == 0 ? before.st_size : 0;
    const int fd = files.open_with(host.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
    if (fd < 0) {
      message_and_wait("UNABLE TO CREATE OUTPUT FILE");
      return;
    }
    bool ok = files.write_all(fd, old_length, out.data(), out.size()) && files.sync(fd) == 0;
    if (!ok) static_cast<void>(files.truncate(fd, old_length));
    ok = files.close(fd) == 0 && ok;
    if (!ok) {
      message_and_wait("UNABLE TO WRITE ARCHIVE FILE");
      return;
    }
  }
  if (mark_written_cards(request.kind, written, false) && !exporting) request.archive_done = true;
}

}  // namespace

void transfer_bounds(const std::string& from, const std::string& to, std::string& lower, std::string& upper) {
  std::string f = from, t = to;
  trim(f);
  trim(t);
  lower = f.empty() ? "00000000" : stored_date(display_to_short_date(f));
  upper = t.empty() ? "99999999" : stored_date(display_to_short_date(t));
  if (lower.empty()) lower = "00000000";
  if (upper.empty()) upper = "99999999";
}

bool ask_date_range(std::string& from, std::string& to) {
  put_text_cursor(screen_pos(8, 16), "Enter STARTING DATE: ", kAttrBright);
  if (enter_date(from, true) == kKeyEsc) return false;
  put_text_cursor(screen_pos(9, 16), "Enter ENDING   DATE: ", kAttrBright);
  if (enter_date(to, true) == kKeyEsc) return false;
  trim(from);
  trim(to);
  return true;
}

bool ask_transfer_file(TransferRequest& request) {
  if (!ask_date_range(request.from, request.to)) return false;
  const bool exporting = request.kind == kDiskExport;
  request.file = exporting ? g_settings.export_file : g_settings.archive_file;
  if (!edit_name(request.file, 11,
                 exporting ? "Enter EXPORT FILENAME to write to:" : "Enter ARCHIVE FILENAME to append to:"))
    return false;
  if (request.file.empty()) return false;
  if (exporting && path_exists(request.file)) {
    put_text_cursor(screen_pos(13, 16), "File already exists.  Overwrite it? (Y/N) ", kAttrBright);
    if (ask_yes_no() != 'Y') return false;
  }
  return true;
}

bool ask_source_file(TransferRequest& request) {
  const bool importing = request.kind == kDiskImport;
  request.file = importing ? g_settings.export_file : g_settings.archive_file;
  if (!importing && !ask_date_range(request.from, request.to)) return false;
  for (;;) {
    const int row = importing ? 8 : 11;
    if (!edit_name(request.file, row,
                   importing ? "Enter IMPORT FILENAME to read from:" : "Enter ARCHIVE FILENAME to read from:"))
      return false;
    if (!request.file.empty() && path_exists(request.file) && file_exists(find_existing(request.file))) return true;
    put_text_cursor(screen_pos(13, 16), "File not found - try again? (Y/N) ", kAttrBright);
    if (ask_yes_no() != 'Y') return false;
  }
}

int confirm_transfer_warning(int kind, long n) {
  console_printf("\n\n%s", rule79().c_str());
  if (kind == kDiskExport) {
    console_printf("\n       WARNING: %ld TIMECARDS WERE FOUND THAT HAVE ALREADY BEEN EXPORTED!", n);
    console_write("\nEXPORTING THEM AGAIN MAY PRODUCE DUPLICATES IN THE DATABASE YOU IMPORT TO LATER");
  } else if (kind == kDiskArchive) {
    console_printf("\n      WARNING: %ld TIMECARDS WERE FOUND THAT HAVE NOT YET BEEN EXPORTED!", n);
    console_write("\n   THE ARCHIVE OPERATION WILL ERASE THESE TIMECARDS FROM THE DATABASE.  THIS ");
    console_write("\n   MEANS YOU CAN'T EXPORT THEM LATER (UNLESS YOU FIRST DO AN 'UNARCHIVE')");
  } else if (kind == kDiskImport) {
    console_write("\n          WARNING: THIS FILE HAS ALREADY BEEN IMPORTED AT LEAST ONCE!");
    console_write("\n          IMPORTING IT AGAIN MAY PRODUCE DUPLICATES IN YOUR DATABASE");
  }
  console_printf("\n%s", rule79().c_str());
  console_write("\n\nDO YOU WANT TO PROCEED WITH THIS OPERATION? (Y/N) ");
  console_write("\a");
  flush_keyboard();
  return ask_yes_no() == 'Y' ? 1 : 0;
}

long export_or_archive(TransferRequest& request) {
  std::string lower, upper;
  transfer_bounds(request.from, request.to, lower, upper);
  const std::string operator_name = g_person.name;
  const bool exporting = request.kind == kDiskExport;
  clear_screen();
  console_printf("SCANNING TIMECARDS FOR %s OPERATION", exporting ? "EXPORT" : "ARCHIVE");
  std::vector<std::int32_t> found;
  FoundNotes notes;
  std::vector<std::uint32_t> order;  // positions in found in the order of IO.NDX
  long exported = 0;
  long count = build_io_index(lower, upper, found, notes, order, exported);
  if (count < 0) return 0;
  if (count == 0) {
    message_and_wait("NO TIMECARDS FOUND BETWEEN GIVEN DATES");
    return 0;
  }
  console_printf("\n%ld TIMECARDS FOUND IN GIVEN DATE RANGE", count);
  const long to_warn = exporting ? exported : count - exported;
  if (to_warn > 0 && !confirm_transfer_warning(request.kind, to_warn)) {
    remove_every_case(io_index());
    return 0;
  }
  console_write("\n");
  if (!ask_to_go_on("begin")) {
    remove_every_case(io_index());
    return 0;
  }
  write_transfer_file(request, found, notes, order, count, operator_name);
  return count;
}

namespace {

// What an import or unarchive adds, with its batch commits.
struct CardAdder {
  bool bulk = false;        // the database was empty: indexes built whole at the end
  bool one_commit = false;  // every card in one commit at the end (unarchive)
  long added = 0;           // cards added and committed
  long pending = 0;         // cards added since the last commit
  bool failed = false;
  std::vector<TcKeyCard> keys;  // bulk: the key material of every card added, in record order
  Timecard card;                // the card being added (its texts keep their room)

  // Room for the keys of every card a file of bytes can hold (a card line
  // takes at least 20): reserved, not touched, so that a million keys are
  // never copied as the vector grows. A file that could hold more (a huge
  // one, or mostly other lines) gets room for kReservedCards, and grows.
  static constexpr std::size_t kReservedCards = std::size_t{1} << 21;
  void expect(std::size_t bytes) {
    if (bulk) keys.reserve(std::min(bytes / 20 + 1, kReservedCards));
  }

  bool commit() {
    // Into an empty database the indexes are built whole from the cards
    // added and go to the disk in the same commit as the cards.
    if ((bulk ? tc_commit_with_rebuilt_indexes(0xF, keys) : tc_commit_save()) != DbStatus::Ok) {
      failed = true;
      return false;
    }
    added += pending;
    pending = 0;
    return true;
  }

  // Adds a card under the last ID line: employee when that ID is known;
  // otherwise the ID line's own message is given. False after a message.
  bool add_under(const TransferItem& item, bool employee_known, int employee, const std::string& id_line) {
    if (!employee_known) {
      std::string id_text;
      static_cast<void>(check_import_person(id_line, id_text));
      return false;
    }
    return add(item, employee);
  }

  // Adds one card of employee with its note; false after its message.
  bool add(const TransferItem& item, int employee) {
    if (card.date != item.card.date) card.date = item.card.date;  // the cards of a day follow one another
    card.employee = employee;
    card.client = item.card.client;
    card.project = item.card.project;
    card.task = item.card.task;
    card.minutes = item.card.minutes;
    card.export_flag = 0;
    card.memo.clear();
    if (!item.note.empty() && !write_note_of(item.note, card.memo)) return fail();
    card.recno = tc_record_count(g_tcdb.tc_table) + 1;
    char text[kTcRecordText];
    tc_record_text_into(card, text);
    if (dbf_append(g_tcdb.tc_table, card.recno, text) != DbStatus::Ok) {
      error_and_wait("IMPORT ADD FAILED");
      return fail();
    }
    if (item.card.erased && dbf_erase(g_tcdb.tc_table, card.recno) != DbStatus::Ok) {
      error_and_wait("IMPORT DELETE FAILED");
      return fail();
    }
    if (bulk) {
      // The keys are those of the record as written: its codes kept to
      // the three digits of their fields.
      TcKeyCard& key = keys.emplace_back();
      tc_key_card_into(card, card.recno, key);
      key.employee = std::clamp(key.employee, 0, 999);
      key.client = std::clamp(key.client, 0, 999);
      key.project = std::clamp(key.project, 0, 999);
      key.task = std::clamp(key.task, 0, 999);
    } else if (tc_add_keys(card, TcReport::Quiet) != DbStatus::Ok) {
      error_and_wait("IMPORT ADD FAILED");
      return fail();
    }
    ++pending;
    if (!bulk && !one_commit && pending >= g_utilities.transfer_batch && !commit()) {
      error_and_wait("IMPORT ADD FAILED");
      return false;
    }
    return true;
  }

  // A failed step may leave a card half written (its record without all
  // its keys): the cards since the last commit are dropped.
  bool fail() {
    failed = true;
    tc_abandon_save();
    pending = 0;
    keys.clear();
    return false;
  }

  // Ends the reading: what is pending is committed. The count is what the
  // table really gained.
  long finish(std::int32_t count_before) {
    // An unarchive's one commit holds the archive's rewrite too.
    if (pending > 0 && !commit()) error_and_wait(one_commit ? "UNABLE TO REWRITE ARCHIVE FILE" : "IMPORT ADD FAILED");
    std::int32_t now = tc_record_count(g_tcdb.tc_table);
    added = now > count_before ? static_cast<long>(now - count_before) : 0;
    return added;
  }
};

// The ID of an ID line ("ID 7=name"), -1 when it names none.
int id_of_line(std::string_view line) {
  std::size_t blank = line.find(' ');
  std::size_t eq = line.find('=');
  if (blank == std::string_view::npos || eq == std::string_view::npos || eq <= blank + 1) return -1;
  std::string_view digits = line.substr(blank + 1, eq - blank - 1);
  while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 3) return -1;
  int id = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    id = id * 10 + (c - '0');
  }
  return id;
}

// The file the user named is read only when it is a regular file (a link
// to one is followed): a FIFO or a device under the name would block the
// program or never end, and is refused like a file that cannot be opened.
bool read_whole_file(const std::string& host, std::string& out) {
  return read_regular_file(host, &out, Links::Follow) == RegularRead::Ok;
}

// The file's bytes once the reading is done: given back before the
// commit, the step that holds the most memory (every item read from them
// is gone by then).
void release(std::string& bytes) { std::string().swap(bytes); }

// Clears the screen and asks whether to go on; false when the operator
// declines. Then shows the file being read.
bool begin_reading(const TransferRequest& request) {
  clear_screen();
  if (!ask_to_go_on("continue")) return false;
  console_printf("\rREADING FILE %-50.50s", request.file.c_str());
  return true;
}

// A header's third line that does not start blank marks a file already
// read: the operator confirms reading it again, or the reading stops.
bool header_accepted(const TransferRequest& request, const TransferItem& item) {
  return item.lines[2].compare(0, 3, "   ") == 0 || confirm_transfer_warning(request.kind, 0);
}

// Import: adds every card under the local person its ID line names, then
// stamps the header's third line when the file began with one. bytes (the
// file's) are given back once read.
long import_cards(TransferRequest& request, const std::string& host, std::string& bytes) {
  const std::string operator_name = g_person.name;
  if (!begin_reading(request)) return 0;
  CardAdder adder;
  const std::int32_t count_before = tc_record_count(g_tcdb.tc_table);
  adder.bulk = count_before == 0;
  adder.expect(bytes.size());
  int employee = -1;
  bool employee_known = false;
  std::string id_line;
  bool stopped = false;
  bool first_item = true;
  std::size_t stamp_at = 0;
  std::size_t stamp_room = 0;  // length of the header's third line, without its line end
  bool stamp = false;
  TransferReader reader(bytes);
  TransferItem item;
  const LargeTableBuffer large_buffer;
  const HeldNoteWrites held_notes;
  while (!stopped && reader.next(item)) {
    switch (item.kind) {
      case TransferItem::kHeader:
        if (first_item) {
          stamp = bytes.compare(0, 1, "D") == 0;
          stamp_at = item.third_line_at;
          stamp_room = item.third_line_length;
        }
        if (!header_accepted(request, item)) stopped = true;
        break;
      case TransferItem::kId: {
        id_line.assign(item.lines[0]);
        std::string id_text;
        if (!check_import_person(item.lines[0], id_text)) {
          stopped = true;
          break;
        }
        employee = std::atoi(id_text.c_str());
        employee_known = true;
        break;
      }
      case TransferItem::kCard: {
        // A card before any ID line names nobody.
        if (!adder.add_under(item, employee_known, employee, id_line)) stopped = true;
        break;
      }
      case TransferItem::kBadLine: break;
    }
    first_item = false;
  }
  release(bytes);
  const long added = adder.finish(count_before);
  if (adder.failed) stopped = true;
  if (reader.bad_lines() > 0)
    console_printf(reader.bad_lines() == 1 ? "\n\n %ld LINE WAS NOT A TIMECARD AND WAS SKIPPED"
                                           : "\n\n %ld LINES WERE NOT TIMECARDS AND WERE SKIPPED",
                   reader.bad_lines());
  if (!stopped && stamp) {
    refresh_today();
    std::string text = format_text("IMPORTED ON %8s AT %8s  BY %-12s", g_today.today.c_str(), g_today.now.c_str(),
                                   operator_name.c_str());
    // The stamp runs longer than 49 bytes with a long name: it is written
    // only over a third line that holds all of it, so that the line end
    // and the next line stay. A file that cannot be written is imported
    // without its stamp.
    FileLayer& files = engine_files();
    const int fd = text.size() <= stamp_room ? files.open_rw_nofollow(host.c_str()) : -1;
    if (fd >= 0) {
      if (files.write_all(fd, static_cast<std::int64_t>(stamp_at), text.data(), text.size()))
        static_cast<void>(files.sync(fd));
      files.close(fd);
    }
  }
  return added;
}

// Unarchive: adds the cards in the date range and rewrites the archive
// with the rest; the archive is rewritten only after a complete reading.
// bytes (the archive's) are given back once read.
long unarchive_cards(TransferRequest& request, const std::string& host, std::string& bytes) {
  const std::string operator_name = g_person.name;
  // The cards are added and the archive rewritten in one commit through
  // the rollback journal; without one, the archive's new text goes to a
  // temporary first.
  const bool one_commit = g_engine.journal;
  const std::string temp_host = folder_prefix(host) + "_TEMP_.ARK";
  if (!one_commit) {
    const int fd = engine_files().open_with(temp_host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      message_and_wait("UNABLE TO OPEN TEMPORARY ARK OUTPUT FILE");
      return 0;
    }
    engine_files().close(fd);
  }
  if (!begin_reading(request)) {
    if (!one_commit) engine_files().remove(temp_host.c_str());
    return 0;
  }

  std::string lower, upper;
  transfer_bounds(request.from, request.to, lower, upper);
  CardAdder adder;
  const std::int32_t count_before = tc_record_count(g_tcdb.tc_table);
  adder.bulk = count_before == 0;
  adder.expect(bytes.size());
  adder.one_commit = one_commit;
  std::string rest;  // what stays in the archive
  long remaining = 0;
  int employee = -1;
  bool employee_known = false;
  std::string id_line;
  bool stopped = false;
  TransferReader reader(bytes);
  TransferItem item;
  const LargeTableBuffer large_buffer;
  const HeldNoteWrites held_notes;
  while (!stopped && reader.next(item)) {
    switch (item.kind) {
      case TransferItem::kHeader:
        for (std::string_view line : item.lines) put_line(rest, line);
        if (!header_accepted(request, item)) stopped = true;
        break;
      case TransferItem::kId:
        put_line(rest, item.lines[0]);
        id_line.assign(item.lines[0]);
        employee = id_of_line(item.lines[0]);
        employee_known = employee > 0 && person_index_of_id(employee) >= 0;
        break;
      case TransferItem::kCard: {
        if (item.card.date < lower || item.card.date > upper) {
          for (std::string_view line : item.note_block) put_line(rest, line);
          put_line(rest, item.lines[0]);
          ++remaining;
          break;
        }
        // A card in the range of an ID that the local list does not hold
        // gives that ID's message.
        if (!adder.add_under(item, employee_known, employee, id_line)) stopped = true;
        break;
      }
      case TransferItem::kBadLine: put_line(rest, item.lines[0]); break;
    }
  }
  release(bytes);
  if (one_commit) {
    // Stopped (Esc, a person the list lacks, a failed step): nothing was
    // committed and nothing is; the archive keeps every card.
    if (stopped || adder.failed) {
      tc_abandon_save();
      return 0;
    }
    rest += header_block("UNARCHIVED", adder.pending, request.from, request.to, operator_name);
    if (jnl_rewrite(host, rest) != DbStatus::Ok) {
      tc_abandon_save();
      message_and_wait("UNABLE TO REWRITE ARCHIVE FILE");
      return 0;
    }
    const long added = adder.finish(count_before);
    if (!adder.failed) console_printf("\n\n %ld RECORDS REMAINING", remaining);
    return added;
  }
  long added = adder.finish(count_before);
  if (adder.failed) stopped = true;
  if (stopped) {
    engine_files().remove(temp_host.c_str());
    return added;
  }
  rest += header_block("UNARCHIVED", added, request.from, request.to, operator_name);
  engine_files().remove(temp_host.c_str());
  if (!replace_file(engine_files(), host, rest, 0644)) {
    message_and_wait("UNABLE TO REWRITE ARCHIVE FILE");
    return added;
  }
  console_printf("\n\n %ld RECORDS REMAINING", remaining);
  return added;
}

}  // namespace

long read_transfer_file(TransferRequest& request) {
  const std::string host = find_existing(request.file);
  std::string bytes;
  if (!read_whole_file(host, bytes)) {
    message_and_wait("UNABLE TO OPEN INPUT FILE");
    return 0;
  }
  return request.kind == kDiskImport ? import_cards(request, host, bytes) : unarchive_cards(request, host, bytes);
}
