// What the curses back end sends to the terminal, measured on a
// pseudo-terminal: the time of one show() and the bytes it writes for a
// keystroke in a field, a clock tick and a repaint of every cell.
#include <benchmark/benchmark.h>

#include "platform/pty_harness_testing.h"

namespace {

TextPage menu_page() {
  TextPage page{};
  for (int i = 0; i < kScreenCells; ++i) {
    page[i * 2] = static_cast<std::uint8_t>('A' + i % 26);
    page[i * 2 + 1] = static_cast<std::uint8_t>(0x17 + (i / 80) % 3);
  }
  return page;
}

// Runs change(page, cursor, i) then show() per iteration and reports the
// bytes sent per show.
template <typename Change>
void measure(benchmark::State& state, Change change) {
  PtyTerminal pty;
  if (!pty.terminal) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  TextPage page = menu_page();
  CursorView cursor;
  pty.terminal->show(page, cursor);
  pty.take_output();
  long i = 0;
  for (auto _ : state) {
    change(page, cursor, i++);
    pty.terminal->show(page, cursor);
  }
  double bytes = static_cast<double>(pty.take_output().size());
  state.counters["bytes_per_show"] = benchmark::Counter(bytes / static_cast<double>(i));
}

// A character typed into a 20-column field on row 10: one cell and the cursor.
void BM_ShowKeystroke(benchmark::State& state) {
  measure(state, [](TextPage& page, CursorView& cursor, long i) {
    int col = 30 + static_cast<int>(i % 20);
    page[(10 * 80 + col) * 2] = static_cast<std::uint8_t>('a' + (i / 20) % 2);
    page[(10 * 80 + col) * 2 + 1] = 0x0F;
    cursor.pos = 10 * 160 + (col + 1) * 2;
  });
}
BENCHMARK(BM_ShowKeystroke);

// The clock on row 0 going on by a second (the idle screen's only change).
void BM_ShowClockTick(benchmark::State& state) {
  measure(state, [](TextPage& page, CursorView&, long i) {
    page[(0 * 80 + 78) * 2] = static_cast<std::uint8_t>('0' + (i / 10) % 6);
    page[(0 * 80 + 79) * 2] = static_cast<std::uint8_t>('0' + i % 10);
    page[(0 * 80 + 78) * 2 + 1] = page[(0 * 80 + 79) * 2 + 1] = 0x4F;
  });
}
BENCHMARK(BM_ShowClockTick);

// Every cell changes (a new screen drawn over the old one).
void BM_ShowFullRepaint(benchmark::State& state) {
  measure(state, [](TextPage& page, CursorView&, long) {
    for (int c = 0; c < kScreenCells; ++c) page[c * 2 + 1] ^= 0x70;
  });
}
BENCHMARK(BM_ShowFullRepaint);

}  // namespace

BENCHMARK_MAIN();
