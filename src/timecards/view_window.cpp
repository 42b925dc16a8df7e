// The view window: layout, frame movement, card rows and the commands.
#include "timecards/view_window.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "dates/dates.h"
#include "db/ndx.h"
#include "db/timecards/tc.h"
#include "platform/flags.h"
#include "screen/menu.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "timecards/card_screen.h"
#include "timecards/date_entry.h"
#include "timecards/entry_form.h"
#include "timecards/erase.h"
#include "timecards/notes.h"
#include "timecards/person.h"
#include "timecards/tables.h"
#include "timecards/timer.h"

// Holds what outlives one pass of the key loop: the choice the command bar starts on and writes
// back, and the hooks through which Reports and Utilities are reached. A hook that is not set
// makes its command skip the call. The position in the cards is kept apart from it, in g_stack.
ViewState g_view;

namespace {

// The frame is the run of cards held in memory: slot 0 holds the card at ordinal toprec of the
// current index. The viewport, slots top to bottom, is a 15-row part of it, and lit is the
// highlighted slot. A slide of 25 keeps 75 cards in common, and being longer than a page it brings
// a viewport that left the frame by up to 15 slots back inside.
constexpr int kFrameSlots = 100;
constexpr int kRows = 15;
constexpr int kSlide = 25;
constexpr std::uint8_t kLayoutAttr = 0x17;
constexpr std::uint8_t kRowAttr = 0x07;
constexpr std::uint8_t kLitAttr = 0x4F;
constexpr std::uint8_t kMarkAttr = 0x1F;

// The values are positions in kItems and kHelpTexts, because the bar's choice goes straight to
// run_command. A new command needs its place in all three, in the same order.
enum Command : int { kAdd = 0, kChange, kErase, kHelp, kJump, kName, kReports, kSort, kTimer, kUtil, kQuit };

constexpr std::string_view kItems[] = {"@Add",     "@Change", "@Erase", "@Help", "@Jump",       "@Name",
                                       "@Reports", "@Sort",   "@Timer", "@Util", "    @Quit   "};
constexpr std::string_view kHelpTexts[] = {"  Add a new timecard",
                                           "  Change the highlighted timecard",
                                           "  Erase or Unerase the highlighted timecard",
                                           "  Show the help screen for View-mode",
                                           "  Jump to a specific date in the stack of timecards",
                                           "  Access timecards for a different person",
                                           "  Go to the Reports Screen",
                                           "  Sort the stack of timecards by a specific category",
                                           "  Start/Stop automatic timer for the highlighted timecard",
                                           "  Go to the Utilities Screen",
                                           "  Return to the Main Menu"};

constexpr const char* kTimerOnMessage = "  This timecard has the timer turned on.  Please stop the timer first.";

std::string rep(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// The layout rows 1-22 (CP437): frame, headings, card rows, command row.
std::string layout_row(int row) {
  const char H = '\xCD', V = '\xB3';
  switch (row) {
    // Each row must come to 80 characters: here 1 + 49 + 1 + 28 + 1. The divider lands in column
    // 50, the same column as the separator before the third category, which is why row 3 has a
    // crossing there.
    case 1: return std::string(1, '\xD5') + rep(H, 49) + '\xD1' + rep(H, 28) + '\xB8';
    case 2: return std::string(1, V) + " Timecards for:" + rep(' ', 34) + V + "    CARD#" + rep(' ', 19) + V;
    case 3:
      return std::string(1, '\xC6') + rep(H, 11) + '\xD1' + rep(H, 18) + '\xD1' + rep(H, 18) + '\xD8' + rep(H, 18) +
             '\xD1' + rep(H, 9) + '\xB5';
    case 4:
      return std::string(1, V) + "  DATE     " + V + rep(' ', 18) + V + rep(' ', 18) + V + rep(' ', 18) + V +
             "  TIME   " + V;
    case 20:
      return std::string(1, '\xC6') + rep(H, 11) + '\xCF' + rep(H, 18) + '\xCF' + rep(H, 18) + '\xCF' + rep(H, 18) +
             '\xCF' + rep(H, 9) + '\xB5';
    case 21: return std::string(1, V) + rep(' ', 78) + V;
    case 22: return std::string(1, '\xC0') + rep('\xC4', 78) + '\xD9';
    default:
      // These are the kRows card rows, with separators in columns 12, 31, 50 and 69. row_template
      // repeats them, so a change of width must be made in both.
      if (row >= 5 && row <= 19)
        return std::string(1, V) + rep(' ', 11) + V + rep(' ', 18) + V + rep(' ', 18) + V + rep(' ', 18) + V +
               rep(' ', 9) + V;
      return rep(' ', 80);  // rows 23 and 24
  }
}

// Writes over rows 0 to 24, message line included, so headings, person and cards have to be drawn
// after it.
void draw_layout() {
  blank_field(screen_pos(0, 0), 80, kRowAttr);
  put_text(screen_pos(0, 0), "       VIEW WINDOW  ", kLayoutAttr);
  for (int r = 1; r <= 24; ++r) put_text(screen_pos(r, 0), layout_row(r), kLayoutAttr);
}

// The 76-character row template with its four separators.
std::string row_template(bool separators) {
  // The template starts in screen column 3, so offsets 9, 28, 47 and 66 fall on columns 12, 31, 50
  // and 69. Its 76 characters end in column 78, just short of the frame.
  std::string t(76, ' ');
  // The highlighted row is drawn without separators, which makes it one unbroken bar.
  if (separators)
    for (int off : {9, 28, 47, 66}) t[static_cast<std::size_t>(off)] = '\xB3';
  return t;
}

// Codes on a card count from 1 while the list position passed on counts from 0, hence code - 1.
// The text is trimmed and then cut to the column's 18 characters, so "Initech Consulting Servic"
// would show as "Initech Consulting". A text of blanks becomes empty.
std::string column_text(int list, int code) {
  int c = code;
  std::string text = code_text(list, code - 1, &c);
  std::size_t b = text.find_first_not_of(' ');
  std::size_t e = text.find_last_not_of(' ');
  text = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
  if (text.size() > 18) text.resize(18);
  return text;
}

// Overwrites in place and drops whatever would pass the end of the row, so the row keeps its
// length and the frame stays whole.
void place(std::string& row, int offset, std::string_view text) {
  for (std::size_t i = 0; i < text.size() && offset + i < row.size(); ++i) row[offset + i] = text[i];
}

// Offsets 0, 10, 29, 48 and 68 become screen columns 3, 13, 32, 51 and 71, each inside its own
// column of the layout.
void draw_card_row(int screen_row, const Timecard& card, bool lit) {
  std::string row = row_template(!lit);
  place(row, 0, stored_to_display_date(card.date));
  place(row, 10, column_text(0, card.client));
  place(row, 29, column_text(1, card.project));
  place(row, 48, column_text(2, card.task));
  place(row, 68, minutes_to_time_text(std::to_string(card.minutes)));
  put_text(screen_pos(screen_row, 3), row, lit ? kLitAttr : kRowAttr);
  // The note and erased marks sit in columns 1 and 2, outside the 76-character row, and so keep
  // their own colour when the row is highlighted.
  put_char(screen_pos(screen_row, 1), memo_has_note(card.memo) ? 'N' : ' ', kMarkAttr);
  put_char(screen_pos(screen_row, 2), card.erased ? '*' : ' ', kMarkAttr);
}

void draw_empty_row(int screen_row) {
  put_text(screen_pos(screen_row, 3), row_template(true), kRowAttr);
  // Two blanks clear both marks, which would otherwise stay from a card drawn on this row before.
  put_text(screen_pos(screen_row, 1), "  ", kMarkAttr);
}

void draw_counter() {
  // Turns the slot into the card's place among the person's cards. With first 41, toprec 66 and
  // lit 4 the card is number 66 + 4 - 41 + 1 = 30.
  put_text(kCounterPos,
           card_counter_text(static_cast<long>(g_stack.toprec + g_stack.lit - g_stack.first + 1),
                             static_cast<long>(g_stack.count)),
           kViewHeadingAttr);
}

// Card rows without cards and the counter without numbers: the look of a
// stack that has nothing to show.
void draw_empty_rows() {
  for (int r = 5; r <= 19; ++r) put_text(screen_pos(r, 0), layout_row(r), kLayoutAttr);
  put_text(screen_pos(2, 55), std::string("CARD#") + std::string(19, ' '), kLayoutAttr);
}

// The highlighted card exists in the frame.
bool lit_is_card() { return g_stack.count > 0 && view_slot_is_card(g_stack.lit); }

std::string person_notice(const char* head) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s@FOR  '%s' [%d]", head, g_person.name.c_str(), g_person.id);
  return buf;
}

// Keeps lit and the viewport on loaded slots after a short frame load.
void clamp_to_loaded() {
  // With nothing loaded, lit rests on slot 0, which view_slot_is_card rejects, so the commands
  // find no card.
  if (g_stack.loaded <= 0) {
    g_stack.lit = 0;
    return;
  }
  // For example, with 40 slots loaded, lit 60 and top 55, lit becomes 39 and, being above the
  // viewport now, pulls top to 39 and bottom to 53.
  if (g_stack.lit >= g_stack.loaded) g_stack.lit = g_stack.loaded - 1;
  if (g_stack.lit < g_stack.top) {
    g_stack.top = g_stack.lit;
    g_stack.bottom = g_stack.top + kRows - 1;
  }
}

// --- Jump ------------------------------------------------------------------

// The first card at or after (employee, stored date) in the date index:
// its record number, or 0 when there is none.
std::int32_t seek_employee_date(int employee, const std::string& date, Timecard& card) {
  char key[32];
  // The key is the employee in three digits followed by the stored date: person 7 on 20261218
  // gives "00720261218". Zero padding keeps each person's cards together and in date order.
  std::snprintf(key, sizeof key, "%03d%s", employee, date.c_str());
  std::int32_t recno = 0;
  DbStatus st = ndx_seek(g_tcdb.index_slots[kIndexDate].handle, key, &recno);
  // Greater means the seek stopped on the next higher key, which is the wanted card when the exact
  // date has none. That key may belong to another person, so the caller has to check the employee.
  if (st != DbStatus::Ok && st != DbStatus::Greater) return 0;
  if (!tc_read_into_slot(recno, card)) return 0;
  return recno;
}

void jump_command() {
  SavedRect under(screen_pos(9, 14), 5, 52);
  draw_box(screen_pos(9, 14), 3, 50, 15);
  // The seek uses the date index but relocate_card works in the current one, so the two must be
  // the same for the jump to land by date.
  if (g_stack.current_index != kIndexDate) {
    put_text(screen_pos(10, 19), "YOU MUST FIRST SORT BY DATE BEFORE A JUMP", 15);
    put_text(screen_pos(12, 19), "Press any key to continue", 15);
    wait_key();
    return;
  }
  put_text_cursor(screen_pos(11, 19), "Enter new date to jump to: ", 15);
  std::string text;
  show_cursor();
  int key = enter_date(text, false);
  hide_cursor();
  if (!checks_value(key)) return;  // Esc and the unchecked keys cancel
  // The box comes off before the frame moves, since a load that fails draws empty rows over the
  // same area.
  under.restore();
  Timecard found;
  std::string date = text.substr(0, std::min<std::size_t>(text.size(), 8));
  std::int32_t recno = seek_employee_date(g_person.id, stored_date(date), found);
  // A date after the person's last card finds either no key or the next person's first card. Both
  // go to the end of this person's cards.
  if (recno == 0 || found.employee != g_person.id)
    view_end();
  else
    relocate_card(recno);
}

// --- Sort ------------------------------------------------------------------

void sort_command() {
  clear_area(screen_pos(21, 1), 1, 78, kRowAttr);
  put_text(screen_pos(21, 2), " Sort By:    ", 15);
  make_category_prompts();
  // The items stand in the order of the index numbers, so the choice can start from current_index
  // and be stored back without a translation. The prompts are made first because the items take
  // their text from them.
  std::string_view items[] = {"@Date", g_tables.category_prompts[0], g_tables.category_prompts[1],
                              g_tables.category_prompts[2]};
  int choice = g_stack.current_index;
  int key = menu_bar(screen_pos(21, 15), screen_pos(23, 0), choice, items, {}, 0x79, 7, 15, 3, 1);
  if (key == kKeyEnter && choice >= kIndexDate && choice <= kIndexTask) g_stack.current_index = choice;
  put_text(screen_pos(21, 0), layout_row(21), kLayoutAttr);
  // Ordinals belong to one index, so first and last are worked out anew for the chosen order. This
  // also runs after Esc, which therefore leaves the order alone but returns the view to its first
  // card.
  view_compute_range();
  // view_home skips the load when toprec already equals first. A person whose cards start at
  // ordinal 1 in both orders would then keep the old order on screen; 0 is no card's ordinal and
  // forces the load.
  g_stack.toprec = 0;
  view_home();
}

// --- Other commands -----------------------------------------------------------

// A folder made by `hourdesk pull` takes no new, changed or erased card
// and runs no timer: the message says why.
bool refuse_in_read_only_folder() {
  if (!g_tcdb.read_only) return false;
  show_message(kTcReadOnlyMessage);
  return true;
}

void add_command() {
  if (refuse_in_read_only_folder()) return;
  reset_list_labels();
  // Stops the idle refresh from painting the timer row over the form. view_window sets the flag
  // again once the rows are redrawn.
  g_stack.view_visible = false;
  // The first card of a person starts at today's date: with one-item code
  // lists filling themselves the user may never pass through DATE.
  if (lit_is_card())
    set_form_field(kFieldDate, stored_to_display_date(g_stack.slots[static_cast<std::size_t>(g_stack.lit)].date));
  else
    set_form_field(kFieldDate, g_today.today);
  // A new card is appended to the table, so the record count is also the newest card's record
  // number.
  if (timecard_form(0) > 0) relocate_card(tc_record_count(g_tcdb.tc_table));
}

void change_command() {
  if (refuse_in_read_only_folder()) return;
  // This test comes before any use of the slot, which may hold no card of this person.
  if (!lit_is_card()) {
    show_notice(person_notice("NOTHING TO CHANGE - NO TIMECARDS IN THE DATABASE"));
    return;
  }
  Timecard& card = g_stack.slots[g_stack.lit];
  if (card.erased) {
    show_message("  Cannot change an 'Erased' timecard. Please Un-erase it first.");
    return;
  }
  if (timer_on_card(card.recno)) {
    show_message(kTimerOnMessage);
    return;
  }
  // The loaded minutes are ordinals in number mode; the form takes the record's.
  int minutes = g_flags.number_mode ? tc_record_minutes(card) : -1;
  load_card_into_form(card, minutes);
  g_stack.view_visible = false;
  // Copied before the form runs, because card refers to a slot of the frame and a reload would put
  // another card there.
  std::int32_t recno = card.recno;
  // The view moves only when an indexed value changed; otherwise the card has kept its place in
  // the order.
  if (timecard_form(1) > 0 && g_stack.key_changed) relocate_card(recno);
}

// Erased cards are let through here, unlike in change_command, because the same command brings
// them back.
void erase_command() {
  if (refuse_in_read_only_folder()) return;
  if (!lit_is_card()) {
    show_notice(person_notice("NOTHING TO ERASE - NO TIMECARDS IN THE DATABASE"));
    return;
  }
  if (timer_on_card(g_stack.slots[g_stack.lit].recno)) {
    show_message(kTimerOnMessage);
    return;
  }
  erase_or_unerase(g_stack.lit);
}

void timer_command() {
  if (refuse_in_read_only_folder()) return;
  if (!lit_is_card()) return;
  Timecard& card = g_stack.slots[g_stack.lit];
  // A timed card that became erased can still be stopped.
  if (card.erased && !timer_on_card(card.recno)) {
    show_message("  Cannot set timer for an 'Erased' timecard. Please Un-erase it first.");
    return;
  }
  // Called whether or not a timer runs: start_timer itself settles between starting, stopping this
  // card's timer and going back to the card that is timed.
  start_timer(g_stack.lit);
}

void redraw_all() {
  draw_layout();
  draw_view_header();
}

// Refused for a timer on any card, not just the highlighted one.
void reports_command() {
  if (timer_running()) {
    show_message("  Can't run Reports while a timer is active.  Please turn timer off first.");
    return;
  }
  g_stack.view_visible = false;
  remember_person();
  if (g_view.hooks.run_reports) g_view.hooks.run_reports();
  restore_person();
  // The range is worked out before redraw_all, since the header uses the count to decide whether
  // to show the notice about having no cards.
  view_compute_range();
  g_stack.toprec = 0;
  view_home();
  redraw_all();
}

// True when record left.recno still holds the card left (the utilities
// may have packed, imported or restored the table meanwhile) and it is
// the current person's.
bool card_still_there(const Timecard& left) {
  Timecard now;
  // The record number is checked against the table's size before the read, as the table may have
  // become shorter. Minutes and the erased mark are left out of the comparison below, so a card
  // that differs only in those still counts as the same.
  if (left.recno <= 0 || left.recno > tc_record_count(g_tcdb.tc_table) || !tc_read_into_slot(left.recno, now))
    return false;
  return now.employee == g_person.id && now.employee == left.employee && now.date == left.date &&
         now.client == left.client && now.project == left.project && now.task == left.task && now.memo == left.memo;
}

// Back from the utilities the highlight is on the card it was on, when
// that card is still there; else on the person's first card.
void util_command() {
  const bool on_card = lit_is_card();
  // A copy, not a reference: the slot is refilled before the card is looked for again.
  const Timecard left = on_card ? g_stack.slots[static_cast<std::size_t>(g_stack.lit)] : Timecard{};
  g_stack.view_visible = false;
  remember_person();
  if (g_view.hooks.utilities_menu) g_view.hooks.utilities_menu();
  restore_person();
  select_person_by_id(g_person.id);
  view_compute_range();
  g_stack.toprec = 0;
  // The order of the tests matters: relocate_card runs only for a card that was found, and loads
  // the frame itself. If it fails with -1, view_home takes over, and toprec 0 makes that load too.
  if (!on_card || !card_still_there(left) || relocate_card(left.recno) < 0) view_home();
  redraw_all();
}

void name_command_in_view() {
  g_stack.view_visible = false;
  // When no person was picked the range and frame stay as they are, and just the screen is
  // redrawn.
  if (name_command()) {
    view_compute_range();
    view_end();
  }
  redraw_all();
}

// Quit has no case because view_window leaves its loop before calling this.
void run_command(int choice) {
  switch (choice) {
    case kAdd: add_command(); break;
    case kChange: change_command(); break;
    case kErase: erase_command(); break;
    case kHelp:
      g_stack.view_visible = false;
      if (g_screen.help_hook) g_screen.help_hook("VIEW");
      break;
    case kJump: jump_command(); break;
    case kName: name_command_in_view(); break;
    case kReports: reports_command(); break;
    case kSort: sort_command(); break;
    case kTimer: timer_command(); break;
    case kUtil: util_command(); break;
    default: break;
  }
}

}  // namespace

void reset_view() { g_view = ViewState{}; }

bool view_slot_is_card(int slot) {
  // A slot must be inside the array, filled by the last load and not past the person's last card.
  // With toprec 66 and last 70, slot 4 is a card and slot 5 is not.
  return slot >= 0 && slot < kFrameSlots && slot < g_stack.loaded && g_stack.count > 0 &&
         g_stack.toprec + slot <= g_stack.last;
}

// Sets the person's first and last ordinals in the current index, and zeros when there are no
// cards. It has to run again after a change of person, order or table, and loads nothing: the
// caller moves the frame next.
void view_compute_range() {
  std::int32_t first = 0, last = 0;
  std::int32_t count = person_card_range(g_person.id, first, last, tc_current_index());
  if (count <= 0) first = last = count = 0;
  g_stack.first = first;
  g_stack.last = last;
  g_stack.count = count;
}

// Fills the slots from toprec on, so toprec and the range must be set first. The viewport and
// highlight are left to the caller, who has to fit them to the number loaded.
int view_load_frame() {
  if (g_stack.count <= 0) {
    g_stack.loaded = 0;
    return 0;
  }
  put_text(screen_pos(24, 66), "   Working   ", 0x8F);
  int n = tc_load_stack(g_tcdb.tc_table, tc_current_index(), g_stack.toprec, kFrameSlots, g_person.id);
  // Writing the same text in blue on blue hides it against the blue layout.
  put_text(screen_pos(24, 66), "   Working   ", 0x11);
  // A negative result from a failed load counts as no cards.
  g_stack.loaded = std::max(0, n);
  // A frame that could not be read leaves no rows of an earlier one.
  if (g_stack.loaded == 0) draw_empty_rows();
  return g_stack.loaded;
}

// Shows the last page. With ordinals 1 to 250, toprec becomes 151, top 85, and bottom and lit 99.
// With three cards, toprec is 1, top 0 and lit 2, and the rows below stay empty.
void view_end() {
  g_stack.toprec = std::max(g_stack.first, g_stack.last - (kFrameSlots - 1));
  view_load_frame();
  g_stack.top = std::max(0, g_stack.loaded - kRows);
  g_stack.bottom = g_stack.top + kRows - 1;
  g_stack.lit = g_stack.loaded > 0 ? g_stack.loaded - 1 : 0;
}

// Reads the disk only when the frame starts elsewhere or there are no cards. A caller whose loaded
// slots are out of date must set toprec to 0 first.
void view_home() {
  if (g_stack.toprec != g_stack.first || g_stack.count <= 0) {
    g_stack.toprec = g_stack.first;
    view_load_frame();
  }
  g_stack.top = 0;
  g_stack.bottom = kRows - 1;
  g_stack.lit = 0;
}

void view_move(int key) {
  if (g_stack.count <= 0 || g_stack.loaded <= 0) return;
  int d = 0;
  switch (key) {
    case kKeyUp: d = -1; break;
    case kKeyDown: d = 1; break;
    case kKeyPgUp:
      d = -kRows;
      // From the bottom row the highlight lands on the bottom row of the page before, from
      // elsewhere on its top row. With top 20 and bottom 34, lit 34 goes to 19 and lit 25 goes to
      // 5; top becomes 5 in both cases.
      if (g_stack.lit != g_stack.bottom) g_stack.lit = g_stack.top;
      break;
    case kKeyPgDn:
      d = kRows;
      // Starting from the top row puts the highlight on the top row of the next page: with top 20
      // it goes to slot 35. On the last page the limit below stops it at the last card without
      // scrolling.
      g_stack.lit = g_stack.top;
      break;
    default: return;
  }
  // 1. Never past the last card (nor past what a short load holds).
  int a = g_stack.lit + d;
  int limit = g_stack.last - g_stack.toprec;
  if (g_stack.loaded < kFrameSlots) limit = std::min(limit, g_stack.loaded - 1);
  if (a > limit) a = limit;
  // 2. Scroll the viewport when the highlight leaves it.
  int s = (a < g_stack.top || a > g_stack.bottom) ? a - g_stack.lit : 0;
  // The viewport moves as far as the highlight did, so the highlight keeps its screen row. Both
  // may lie outside the frame until the slides below correct them.
  int top = g_stack.top + s;
  g_stack.lit = a;
  if (top < 0) {
    // 3. Slide the frame back.
    if (g_stack.toprec - kSlide >= g_stack.first) {
      // The slots shift against the cards, so top and lit grow by what toprec loses. Up from slot
      // 0 with toprec 151 gives lit -1, then toprec 126 and lit 24: ordinal 150 before and after.
      g_stack.toprec -= kSlide;
      top += kSlide;
      g_stack.lit = g_stack.lit + kSlide;
      view_load_frame();
    } else {
      // A frame already at the first card needs no reload; viewport and highlight just rest on
      // slot 0.
      if (g_stack.toprec != g_stack.first) {
        g_stack.toprec = g_stack.first;
        view_load_frame();
      }
      top = 0;
      g_stack.lit = 0;
    }
  } else if (top + kRows - 1 > kFrameSlots - 1) {
    // 4. Slide the frame forward, only ever towards the last card.
    int m = std::min(kSlide, g_stack.last - (g_stack.toprec + kFrameSlots - 1));
    // m is the number of cards beyond the frame, at most 25. With toprec 1, last 110 and Down from
    // slot 99, m is 10: toprec 11 and lit 90 still mean ordinal 101. When none are left the frame
    // stays, and viewport rows past slot 99 are drawn empty.
    if (m > 0) {
      g_stack.toprec += m;
      top -= m;
      g_stack.lit = g_stack.lit - m;
      view_load_frame();
    }
  }
  g_stack.top = top;
  g_stack.bottom = top + kRows - 1;
  // A reload may have brought fewer cards than the arithmetic above assumed.
  clamp_to_loaded();
}

void draw_view_header() {
  for (int list = 0; list < 3; ++list) {
    std::string name = category_name(list);
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // CP437 letters above 127 can have in a plain char.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name.size() > 18) name.resize(18);
    std::string cell(18, ' ');
    // Centres the name in its 18 columns: seven letters start at offset 5.
    cell.replace((18 - name.size()) / 2, name.size(), name);
    put_text(screen_pos(4, 13 + 19 * list), cell, kViewHeadingAttr);
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s [%d]", g_person.name.c_str(), g_person.id);
  std::string line(buf);
  line.resize(std::max<std::size_t>(line.size(), 30), ' ');
  // At most 32 characters end in column 48, before the divider in column 50.
  put_text(screen_pos(2, 17), line.substr(0, 32), kViewHeadingAttr);
  if (g_stack.count <= 0) {
    draw_empty_rows();
    show_notice(person_notice("THERE ARE NO TIMECARDS IN THE DATABASE"));
  }
}

// Draws all 15 rows, blank ones included, so nothing of the page shown before remains.
void draw_viewport() {
  for (int i = g_stack.top; i <= g_stack.bottom; ++i) {
    int row = 5 + (i - g_stack.top);
    if (view_slot_is_card(i))
      draw_card_row(row, g_stack.slots[static_cast<std::size_t>(i)], i == g_stack.lit);
    else
      draw_empty_row(row);
  }
  draw_counter();
}

// Brings a card into view by record number and returns its row in the viewport, or -1 with a
// message when the current index does not place it among this person's cards. In that case g_stack
// is left untouched.
int relocate_card(int recno) {
  std::int32_t n = tc_index_ordinal(tc_current_index(), recno);
  std::int32_t first = 0, last = 0;
  std::int32_t count = person_card_range(g_person.id, first, last, tc_current_index());
  if (n <= 0 || count <= 0 || n < first || n > last) {
    show_message("  SYSTEM ERROR: CANNOT RELOCATE CHANGED/ADDED CARD FOR VIEWING");
    return -1;
  }
  g_stack.first = first;
  g_stack.last = last;
  g_stack.count = count;
  // Up to 14 earlier cards are kept above the card. With first 1, ordinal 40 gives toprec 26 and
  // lit 14, the bottom row, while ordinal 5 gives toprec 1 and lit 4. Either way it fits the
  // viewport at top 0.
  g_stack.toprec = std::max(first, n - (kRows - 1));
  view_load_frame();
  g_stack.top = 0;
  g_stack.bottom = kRows - 1;
  g_stack.lit = n - g_stack.toprec;
  clamp_to_loaded();
  return g_stack.lit - g_stack.top;
}

int view_window(int no_first_add) {
  // The hook repaints the running timer's row during key waits, but leaves the screen alone while
  // view_visible is false.
  g_screen.idle_hook = refresh_timer_row;
  view_compute_range();
  view_end();
  redraw_all();
  if (!no_first_add) add_command();
  flush_keyboard();
  int key = 0;
  for (;;) {
    hide_cursor();
    if (g_stack.count > 0 && g_stack.loaded > 0) draw_viewport();
    // Set after the rows are drawn, and on every pass, since most commands that cover the view
    // clear it.
    g_stack.view_visible = true;
    // The bar starts anew on each pass: on Change when a card is highlighted, otherwise on Add.
    g_view.choice = lit_is_card() ? kChange : kAdd;
    key = menu_bar(screen_pos(21, 2), screen_pos(23, 0), g_view.choice, kItems, kHelpTexts, 0x79, 7, 15, 2, 1);
    if (key == kKeyEsc) break;
    if (key == kKeyEnter) {
      if (g_view.choice == kQuit) break;
      run_command(g_view.choice);
      continue;
    }
    switch (key) {
      case kKeyHome: view_home(); break;
      case kKeyEnd: view_end(); break;
      case kKeyUp:
      case kKeyDown:
      case kKeyPgUp:
      case kKeyPgDn: view_move(key); break;
      case kKeyF1: run_command(kHelp); break;  // the key every screen's help is on
      default: break;
    }
  }
  g_stack.view_visible = false;
  // Esc or Enter, which tells the caller whether the user escaped or chose Quit.
  return key;
}
