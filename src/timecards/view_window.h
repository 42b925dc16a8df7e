// The view window: the current person's timecards as a stack in the order
// of the current index, fifteen rows at a time, with one card highlighted
// and a command bar (Add, Change, Erase, Help, Jump, Name, Reports, Sort,
// Timer, Util, Quit).
//
// Only a frame of up to 100 consecutive cards is in memory (the stack's
// slots; slot k is the card at ordinal toprec + k of the current index).
// The fifteen rows are a viewport top..bottom into the frame; the frame
// slides by 25 cards when the highlight leaves it. The stack itself lives
// in the timecard layer (g_stack); this module moves it and draws it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Screens above the timecards layer that the view reaches. Each may be
// empty; the command then does nothing.
struct ViewHooks {
  std::function<void()> run_reports;     // the report screens
  std::function<void()> utilities_menu;  // the utilities screens
};

struct ViewState {
  ViewHooks hooks;  // set by the shell at start-up
  int choice = 1;   // highlighted command of the command bar
};
extern ViewState g_view;

// Forgets the hooks and the command choice (tests call it in SetUp).
void reset_view();

// Runs the view window until Quit or Esc and returns the last key. With
// no_first_add 0 the Add form opens once right after the window is drawn;
// the main menu passes 1. The caller reopens the timecard files afterwards.
int view_window(int no_first_add);

// Draws the category names, the person line and, for an empty stack, the
// "no timecards" notice.
void draw_view_header();

// Draws the fifteen card rows and the card counter.
void draw_viewport();

// Moves the view to the card with record number recno: it becomes the
// highlighted card, on the bottom row when at least fourteen of the
// person's cards precede it. Returns its viewport row, or -1 (with the
// SYSTEM ERROR message, the view unchanged) when the card is not among the
// current person's cards in the current index.
int relocate_card(int recno);

// The positioning rules, also used by the commands: recompute the person's
// first, last and count in the current index; load the frame at toprec;
// End; Home; move by d cards (Up -1, Down +1, PgUp -15, PgDn +15).
void view_compute_range();
int view_load_frame();
void view_end();
void view_home();
void view_move(int key);

// True when slot holds one of the person's cards: it was loaded and lies
// within the person's range.
bool view_slot_is_card(int slot);
