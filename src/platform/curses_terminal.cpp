#include "platform/curses_terminal.h"

#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstring>

#include "platform/cp437.h"
#include "platform/keymap.h"
#include "platform/signals.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

// The key decoder carries its own copy of the curses key numbers.
static_assert(curses_key::kDown == KEY_DOWN && curses_key::kUp == KEY_UP);
static_assert(curses_key::kLeft == KEY_LEFT && curses_key::kRight == KEY_RIGHT);
static_assert(curses_key::kHome == KEY_HOME && curses_key::kEnd == KEY_END);
static_assert(curses_key::kBackspace == KEY_BACKSPACE && curses_key::kF0 == KEY_F0);
static_assert(curses_key::kDelete == KEY_DC && curses_key::kInsert == KEY_IC);
static_assert(curses_key::kNextPage == KEY_NPAGE && curses_key::kPrevPage == KEY_PPAGE);
static_assert(curses_key::kEnter == KEY_ENTER && curses_key::kBackTab == KEY_BTAB);
static_assert(curses_key::kA1 == KEY_A1 && curses_key::kA3 == KEY_A3 && curses_key::kB2 == KEY_B2);
static_assert(curses_key::kC1 == KEY_C1 && curses_key::kC3 == KEY_C3);
static_assert(curses_key::kFind == KEY_FIND && curses_key::kSelect == KEY_SELECT);
static_assert(curses_key::kResize == KEY_RESIZE);

namespace {

// Esc alone arrives after this many milliseconds; a letter typed within it
// makes the Esc an Alt.
constexpr int kEscDelayMs = 25;

// PC colour number (blue 1, red 4, brown 6) to the ANSI one (red 1, blue 4, yellow 3).
constexpr short kPcToAnsi[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

bool locale_is_utf8() {
  const char* set = nl_langinfo(CODESET);
  return set && (std::strcmp(set, "UTF-8") == 0 || std::strcmp(set, "utf8") == 0);
}

}  // namespace

bool check_terminal_streams(const char* program_name) {
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) return true;
  std::fprintf(stderr, "%s: standard input and output must be a terminal\n", program_name);
  return false;
}

struct CursesTerminal::Impl {
  SCREEN* screen = nullptr;            // the curses screen; null once closed
  FILE* out = nullptr;                 // the terminal's output stream
  int in_fd = -1;                      // descriptor of the terminal's input
  bool hung_up = false;                // the terminal went away: no more input will come
  KeyDecoder decoder;                  // terminal input to PC key codes
  bool colours = false;                // the terminal shows colours
  bool bright_colours = false;         // colours 8-15 exist (else bright is bold)
  const char* cursor_style = nullptr;  // terminfo Ss (cursor shape), or null
  const char* cursor_reset = nullptr;  // terminfo Se (default shape), or null

  TextPage page{};            // the last page handed to show()
  CursorView cursor{};        // the cursor handed with it
  bool have_page = false;     // show() has been called
  TextPage shown{};           // what the terminal shows now
  bool shown_valid = false;   // false: repaint every cell
  int shown_visibility = -1;  // curs_set value last sent
  int shown_shape = -1;       // Ss parameter last sent
  bool too_small = false;     // the notice stands instead of the page

  short pair_of(int fg, int bg) const {
    // Pair 0 is grey on black (set with assume_default_colors), so the
    // foreground is numbered with 7 first.
    if (bright_colours) return static_cast<short>(bg * 16 + (fg ^ 7));
    return static_cast<short>(bg * 8 + ((fg & 7) ^ 7));
  }

  void init_colours() {
    if (!has_colors() || start_color() == ERR) return;
    bright_colours = COLORS >= 16 && COLOR_PAIRS >= 128;
    if (!bright_colours && (COLORS < 8 || COLOR_PAIRS < 64)) return;
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    int fgs = bright_colours ? 16 : 8;
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < fgs; ++fg) {
        short pair = pair_of(fg, bg);
        if (pair == 0) continue;
        short ansi_fg = static_cast<short>(kPcToAnsi[fg & 7] + (fg & 8));
        init_pair(pair, ansi_fg, kPcToAnsi[bg]);
      }
    colours = true;
  }

  void put_cell(int index) {
    std::uint8_t ch = page[index * 2];
    std::uint8_t a = page[index * 2 + 1];
    int fg = a & 0x0F, bg = (a >> 4) & 0x07;
    wchar_t text[2] = {static_cast<wchar_t>(cp437_to_unicode(ch)), 0};
    attr_t attrs = (a & 0x80) ? A_BLINK : A_NORMAL;
    short pair = 0;
    if (!colours || cursor.monochrome) {
      // Reverse video for a light background, bold for a bright foreground;
      // text in its own background colour stays hidden.
      if (fg == bg) text[0] = L' ';
      if (bg != 0) attrs |= A_REVERSE;
      if (fg & 8) attrs |= A_BOLD;
    } else {
      pair = pair_of(fg, bg);
      if ((fg & 8) && !bright_colours) attrs |= A_BOLD;
    }
    cchar_t cell;
    setcchar(&cell, text, attrs, pair, nullptr);
    mvadd_wch(index / kScreenCols, index % kScreenCols, &cell);
  }

  void show_cursor_state() {
    int pos = cursor.pos;
    bool visible = cursor.shown && pos >= 0 && pos < kScreenCells * 2;
    int shape = cursor.mode == 1 ? 2 : 4;  // steady block, steady underline
    int visibility = !visible ? 0 : (cursor_style || cursor.mode != 1) ? 1 : 2;
    if (visible) move(pos / 160, (pos % 160) / 2);
    if (visibility != shown_visibility) {
      curs_set(visibility);
      shown_visibility = visibility;
    }
    wnoutrefresh(stdscr);
    doupdate();
    if (visible && cursor_style && shape != shown_shape) {
      std::fputs(tiparm(cursor_style, shape), out);
      std::fflush(out);
      shown_shape = shape;
    }
  }

  void paint() {
    if (too_small) return;
    for (int i = 0; i < kScreenCells; ++i)
      if (!shown_valid || page[i * 2] != shown[i * 2] || page[i * 2 + 1] != shown[i * 2 + 1]) put_cell(i);
    shown = page;
    shown_valid = true;
    show_cursor_state();
  }

  void show_size_notice() {
    werase(stdscr);
    clearok(curscr, TRUE);
    char line[160];
    std::snprintf(line, sizeof line,
                  "This terminal is %d x %d. HOURDESK needs at least 80 columns x 25 rows: "
                  "please enlarge it.",
                  COLS, LINES);
    attrset(A_NORMAL);
    mvaddnstr(0, 0, line, -1);
    curs_set(0);
    shown_visibility = 0;
    wnoutrefresh(stdscr);
    doupdate();
  }

  // After a size change the terminal's cells are unknown: it may have kept,
  // moved or pulled back lines of its own (tmux takes rows into its history
  // when the window shrinks and back when it grows), so curses' record of
  // what is shown is thrown away and the next update clears the terminal
  // and draws every cell.
  void check_size() {
    too_small = LINES < kScreenRows || COLS < kScreenCols;
    shown_valid = false;
    if (too_small) {
      show_size_notice();
    } else {
      werase(stdscr);
      clearok(curscr, TRUE);
      if (have_page) paint();
    }
  }

  void take(int c) {
    if (c == KEY_RESIZE) {
      check_size();
    } else {
      decoder.feed(c);
    }
  }

  // A terminal that went away (its window closed, the connection dropped)
  // makes every read fail at once. Without this check the key wait would
  // spin on those failures; instead the orderly shutdown is requested, as
  // a SIGHUP would, and no further read is tried.
  void check_hang_up() {
    pollfd p{in_fd, POLLIN, 0};
    if (in_fd < 0 || poll(&p, 1, 0) <= 0) return;
    if (!(p.revents & (POLLHUP | POLLERR | POLLNVAL))) return;
    hung_up = true;
    request_shutdown();
  }

  void ring_refusals() {
    for (int n = decoder.take_refusals(); n > 0; --n) beep();
  }

  // Reads one burst of input (the first value waited for at most
  // timeout_ms, the rest already typed); true when a key is decoded.
  bool read_burst(int timeout_ms) {
    if (hung_up) return decoder.has_key();
    wtimeout(stdscr, timeout_ms);
    int c = wgetch(stdscr);
    if (c == ERR) {
      check_hang_up();
      return decoder.has_key();
    }
    take(c);
    wtimeout(stdscr, 0);
    while ((c = wgetch(stdscr)) != ERR) take(c);
    decoder.end_of_burst();
    ring_refusals();
    if (too_small && decoder.has_key()) {
      // Keys typed while the page cannot be seen are not acted on.
      decoder.clear();
      beep();
    }
    return decoder.has_key();
  }

  void print_final_page() {
    if (!have_page) return;
    int last = -1;
    std::string rows[kScreenRows];
    for (int r = 0; r < kScreenRows; ++r) {
      std::string text;
      for (int c = 0; c < kScreenCols; ++c) {
        std::uint8_t ch = page[(r * kScreenCols + c) * 2];
        std::uint8_t a = page[(r * kScreenCols + c) * 2 + 1];
        if ((a & 0x0F) == ((a >> 4) & 0x07)) ch = ' ';  // hidden text
        text.push_back(static_cast<char>(ch));
      }
      std::string utf8 = cp437_to_utf8(text);
      while (!utf8.empty() && utf8.back() == ' ') utf8.pop_back();
      if (!utf8.empty()) last = r;
      rows[r] = std::move(utf8);
    }
    for (int r = 0; r <= last; ++r) std::fprintf(out, "%s\n", rows[r].c_str());
    std::fflush(out);
  }
};

CursesTerminal::CursesTerminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CursesTerminal::~CursesTerminal() { close(); }

std::unique_ptr<CursesTerminal> CursesTerminal::open(std::string* error, FILE* in, FILE* out) {
  // The glyphs go out as UTF-8 whatever the character type locale says.
  std::setlocale(LC_CTYPE, "");
  if (!locale_is_utf8()) std::setlocale(LC_CTYPE, "C.UTF-8");
  auto impl = std::make_unique<Impl>();
  impl->out = out;
  impl->in_fd = fileno(in);
  impl->screen = newterm(nullptr, out, in);
  if (!impl->screen) {
    if (error) {
      const char* term = std::getenv("TERM");
      *error = std::string("cannot use the terminal type '") + (term ? term : "") + "'";
    }
    return nullptr;
  }
  set_term(impl->screen);
  // The page is drawn cell by cell at its places: a terminal that cannot
  // move its cursor (TERM=dumb, a printing terminal) would show it as one
  // garbled line, so it is refused.
  char* cup = tigetstr("cup");
  if (!cup || cup == reinterpret_cast<char*>(-1)) {
    endwin();
    delscreen(impl->screen);
    impl->screen = nullptr;
    if (error) {
      const char* term = std::getenv("TERM");
      *error = std::string("the terminal type '") + (term ? term : "") + "' cannot place the cursor";
    }
    return nullptr;
  }
  set_escdelay(kEscDelayMs);
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  typeahead(-1);  // finish every update even while keys are typed ahead
  impl->init_colours();
  char* ss = tigetstr("Ss");
  char* se = tigetstr("Se");
  if (ss && ss != reinterpret_cast<char*>(-1)) impl->cursor_style = ss;
  if (se && se != reinterpret_cast<char*>(-1)) impl->cursor_reset = se;
  impl->check_size();
  return std::unique_ptr<CursesTerminal>(new CursesTerminal(std::move(impl)));
}

void CursesTerminal::close() {
  if (!impl_ || !impl_->screen) return;
  Impl& t = *impl_;
  if (t.cursor_reset && t.shown_shape >= 0) std::fputs(t.cursor_reset, t.out);
  curs_set(1);
  endwin();
  t.print_final_page();
  delscreen(t.screen);
  t.screen = nullptr;
}

void CursesTerminal::show(const TextPage& page, const CursorView& cursor) {
  if (!impl_->screen) return;
  if (cursor.monochrome != impl_->cursor.monochrome) impl_->shown_valid = false;
  impl_->page = page;
  impl_->cursor = cursor;
  impl_->have_page = true;
  impl_->paint();
}

bool CursesTerminal::wait_input(int timeout_ms) {
  Impl& t = *impl_;
  if (t.decoder.has_key()) return true;
  if (!t.screen) return false;
  if (timeout_ms <= 0) return t.read_burst(timeout_ms);
  // Input that gives no key (a resize, a refused character) does not end
  // the wait early.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (t.hung_up) return false;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    if (t.read_burst(static_cast<int>(left))) return true;
  }
}

int CursesTerminal::read_key() {
  while (!impl_->decoder.has_key()) {
    if (!impl_->screen || impl_->hung_up) return 27;
    impl_->read_burst(-1);
  }
  return impl_->decoder.next_key();
}

void CursesTerminal::flush_keys() {
  Impl& t = *impl_;
  if (t.screen && !t.hung_up) {
    // Reads the waiting input rather than dropping it with flushinp():
    // curses may have met a size change while drawing and queued its
    // KEY_RESIZE with the typed keys, and that one must still redraw.
    wtimeout(stdscr, 0);
    int c;
    while ((c = wgetch(stdscr)) != ERR)
      if (c == KEY_RESIZE) t.check_size();
  }
  t.decoder.clear();
}

void CursesTerminal::bell() {
  if (impl_->screen) beep();
}

bool CursesTerminal::has_colours() { return impl_->colours; }
