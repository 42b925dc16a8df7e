// Timecard notes: the eight note lines in memory, the note editor of the
// entry form, and the reading, writing and copying of note texts in the
// notes file (tc_notes).
//
// A note text as stored: the non-empty lines in order, each trimmed of
// leading and trailing blanks, joined by form feeds (0x0C), nothing after
// the last one. Empty lines are left out, so lines 1 and 3 come back as
// lines 1 and 2. A note without a non-empty line is not stored at all: the
// memo reference is then empty (no note, no "N" in the view).
// A memo reference is the 10-character NOTES field of a card; an empty
// string (or one without a digit) means no note.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct DbtHandle;

inline constexpr int kNoteLines = 8;   // lines of a note
inline constexpr int kNoteWidth = 54;  // characters of a note line

struct NoteState {
  std::array<std::string, kNoteLines> lines;  // the note lines, each kNoteWidth characters (blanks when empty)
  int note_changed = 0;                       // 1 when the note editor was left with anything but Esc
};
extern NoteState g_notes;

// All lines blank, note_changed 0 (tests call it in SetUp).
void reset_notes();

// All eight lines blank.
void clear_note_lines();

// True when a memo reference names a note: a block number (the engine's
// dbt_reference decides; a bad reference is no note). The view's N marker,
// reading a note and the pack's copy all go by it.
bool memo_has_note(std::string_view memo);

// The note text of the lines: trimmed non-empty lines joined by 0x0C.
std::string join_note_lines();

// Fills the lines from a note text: the pieces between form feeds go to
// lines 0, 1, ... in order, carriage returns and line feeds dropped, at most
// eight pieces of at most 54 characters; the other lines stay blank.
void split_note_text(std::string_view text);

// Reads the note that memo names into the lines. An empty reference reads
// nothing, leaves the lines as they are and succeeds. On failure shows
// "CANNOT READ TIMECARD NOTE" and, when wait is set, waits for a key.
// Returns 1 / 0.
int read_note_ref(std::string_view memo, bool wait = true);

// The lines of one note for a listing of many cards (dump, export): what
// read_note_ref then next_note_line would give, without touching the lines
// in memory. The views point into text and hold until the next read.
struct NoteListing {
  std::string text;                                // the note's text as read (kept at its largest size)
  std::array<std::string_view, kNoteLines> lines;  // its non-empty lines, trimmed, in order
  int count = 0;                                   // lines used in lines
};

// Reads the note memo names from notes into out; no note gives count 0.
// False (count 0) when it cannot be read or notes is null; nothing shown.
bool note_listing_of(DbtHandle* notes, std::string_view memo, NoteListing& out);

// The same from the timecard notes file, showing "CANNOT READ TIMECARD
// NOTE" (no key wait) on failure.
bool read_note_listing(std::string_view memo, NoteListing& out);

// The same from a note's text as read (up to its first NUL).
void note_listing_of_text(std::string_view text, NoteListing& out);

// The note texts of many cards, read ahead in the notes file's block order
// (many blocks per read) for a listing that writes the cards in another
// order, and kept up to a budget of bytes. A note not kept (past the
// budget, or unreadable) is read as usual when it is listed.
class NoteTexts {
 public:
  struct Wanted {
    std::uint32_t place;  // the card's place in the listing
    std::int32_t block;   // the first block of its note
  };
  // Reads the notes of wanted (any order) from notes, keeping at most
  // budget bytes of text (below 4 GB). Places are small numbers: the
  // lookup is a table by place.
  void read(DbtHandle* notes, std::vector<Wanted> wanted, std::size_t budget);
  // The text kept for the card at place, or null.
  const char* text_of(std::uint32_t place) const;
  // The notes the last read kept, the bytes their texts take, and whether
  // the budget left some of its notes out.
  std::size_t kept() const { return kept_; }
  std::size_t kept_bytes() const { return texts_.size(); }
  bool cut() const { return cut_; }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  std::string texts_;              // NUL-terminated texts, back to back
  std::vector<std::uint32_t> at_;  // by place: the offset of its text in texts_, or kNone
  std::size_t kept_ = 0;           // texts in texts_
  bool cut_ = false;               // the budget stopped the last read
};

// Stores the lines as a new note text and puts its reference into memo;
// with no text memo becomes empty. On failure shows "NOTE UPDATE FAILED"
// with the engine code, waits for a key and leaves memo as it was.
// Returns 1 / 0.
int write_note_ref(std::string& memo);

// Stores the given lines as write_note_ref stores the eight (each
// trimmed and cut to 54 characters, at most eight, empty ones left out),
// without going through them: a writer of many notes (import) passes each
// card's lines. Same result, memo and failure as write_note_ref.
int write_note_of(std::span<const std::string_view> lines, std::string& memo);

// Reads record recno into slot 0 of the stack and its note into the lines:
// 1 when the record exists and has a note that could be read. For the
// printers (reports, dump, export).
int load_note_of_record(int recno);

// The first non-empty line at or after line (trimmed) into out; line moves
// past it. 1 when one was found, 0 at the end. Loop with
// `int i = 0; while (next_note_line(i, text)) ...`.
int next_note_line(int& line, std::string& out);

// Makes line (0-7) the trimmed text, cut to 54 characters (import).
void set_note_line(int line, std::string_view text);

// Copies the note of the card in slot 0 of the stack into target and puts
// the new reference into slot 0: 1 copied, 0 no note or failed. A failure
// shows its message without a key wait and empties slot 0's reference (the
// pack then keeps the card without its unreadable note).
int copy_note(DbtHandle* target);

// The note editor of the entry form: edits the lines inside the form's help
// box. Returns the key that ended it (F1, F2, Esc, F10, or Left / Right
// when the cursor left above the first or below the last line);
// note_changed is set unless the key is Esc or F10.
int note_window();
