// The transfer file: the plain-text format timecards travel in between
// installations and into the archive. Lines end in CR LF and come in
// blocks: three header lines, then for each employee an ID line and the
// employee's cards, each card led by its note block when it has a note.
//
//   header 1   "DISK: <word> <n> TIMECARDS FROM <from> THRU <to> BY <name>"
//   header 2   "<word> ON MM/DD/YY AT <12-hour clock>"
//   header 3   78 blanks; an import stamps its start
//   ID line    "ID <number>=<name>"
//   note count "N<n>", then n note lines (1-8, up to 54 characters)
//   card line  YYMMDD, client, project, task (3 digits each), minutes (4
//              digits), then '*' for an erased card or a blank
//
// The reader takes any bytes: lines of any length, counts and texts out of
// range and missing lines never make it keep more than a card can hold.
// A line is classified by its first character once leading and trailing
// blanks are gone: D a header, I an ID line, N a note block, nothing (or
// 0x1A) no line, anything else a card line. A card line counts only with
// 19 digits, a valid date and an ID line before it; any other is a bad
// line, skipped and counted. A note block not followed by a card is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Timecard;

// Bytes of a card line with its CR LF.
inline constexpr std::size_t kTransferCardLine = 22;

// The fields a card line carries.
struct TransferCard {
  std::string date;  // stored date YYYYMMDD (the two-digit year windowed)
  int client = 0, project = 0, task = 0, minutes = 0;
  bool erased = false;
};

// Appends the card line of a card (20 characters and CR LF) to out.
void append_transfer_card_line(std::string& out, const Timecard& card);

// The same card line into line, for the card tc_parse_record reads from a
// record's text (kTcRecordText bytes) with the deletion flag erased: an
// export makes one per card without the card.
void transfer_card_line_of_record(const char* text, bool erased, char (&line)[kTransferCardLine]);

// Reads a card line; false when it is no valid card line.
bool parse_card_line(std::string_view line, TransferCard& out);

// One item of a transfer file, in file order. Its texts are views into
// the bytes the reader walks (line ends stripped): they stay valid while
// those bytes do. An item given to next() again keeps its vectors' room,
// so that a file of a million cards is read without a heap allocation per
// card.
struct TransferItem {
  enum Kind { kHeader, kId, kCard, kBadLine } kind = kBadLine;
  std::string_view lines[3];                 // header: its three lines; ID, card, bad: lines[0]
  std::size_t third_line_at = 0;             // header: byte offset of its third line
  std::size_t third_line_length = 0;         // header: that line's length without CR LF
  std::vector<std::string_view> note;        // card: the note lines kept (at most 8 of at most 54)
  std::vector<std::string_view> note_block;  // card: the block as read ("N<n>" and its lines)
  TransferCard card;                         // card: its fields (other items leave them as they were)
  bool has_id = false;                       // card: an ID line came before it
};

// Walks the bytes of a transfer file item by item.
class TransferReader {
 public:
  explicit TransferReader(std::string_view bytes) : bytes_(bytes) {}
  // The next item; false at the end.
  bool next(TransferItem& item);
  // Lines that were neither header, ID, note nor a valid card.
  long bad_lines() const { return bad_lines_; }

 private:
  // The next line with CR and LF stripped; false at the end.
  bool line(std::string_view& out, std::size_t* at = nullptr);
  // The next line when it is a card line as an export writes it (nineteen
  // digits, a mark, CR LF): the text line() gives, without looking for its
  // end. False, and nothing taken, for any other line.
  bool usual_card_line(std::string_view& out);
  std::string_view bytes_;
  std::size_t pos_ = 0;
  bool seen_id_ = false;
  long bad_lines_ = 0;
};

// The first character of a line once blanks around it are gone; 0 for a
// line of blanks (or one that holds only 0x1A).
char transfer_line_kind(std::string_view line);
