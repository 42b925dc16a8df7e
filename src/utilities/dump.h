// The dump: every timecard in the order of one of the four indexes, to the
// screen, the printer or a disk file, in the Standard, ASCII Text or ASCII
// Codes layout. The index is walked once from its first key (a card's
// number is its ordinal in the index); erased cards are listed too,
// marked. A user without administrator rights sees only the cards of the
// person signed on.
#pragma once

#include <cstdint>
#include <string>

enum DumpLayout : int { kDumpStandard = 1, kDumpText = 2, kDumpCodes = 3 };

// The dialogue and the listing; returns when the listing ends or the user
// leaves.
void dump_listing();

// Writes the listing of the index (0-3) in layout to out, line by line as
// the dump writes them: the Standard heading first, then the cards. only
// > 0: only that employee's cards. stop is asked between cards (Esc); the
// counter is told each ordinal written. For the dialogue and the
// benchmarks.
struct DumpSink {
  virtual ~DumpSink() = default;
  virtual bool write(const std::string& text) = 0;  // false: stop (output failed)
  virtual bool stop_requested() { return false; }
  virtual void counted(std::int32_t) {}
};
bool write_dump(int index, int layout, int only, DumpSink& out);
