// Command bars, popup pick lists and the form driver, and the key-handler
// table that the lists and forms share. The screens above hand in their
// items, fields and handlers through the descriptors below; nothing here
// knows what the items mean.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

// One entry of a key-handler table: the key and the function run for it.
// A table ends at its last entry or at an entry whose key is 0.
struct KeyHandler {
  int key = 0;                      // the key code; 0 ends the table
  std::function<int(int)> handler;  // takes the caller's argument, returns a result
};
using KeyHandlers = std::span<const KeyHandler>;

// Runs the handler of the first entry for key with argument and returns its
// result; without one returns key itself. *handled (when given) says
// whether a handler ran, so a result that happens to equal a handler code
// (key 1, Ctrl-A) is not taken for one.
int dispatch_key(int key, KeyHandlers handlers, int argument, bool* handled = nullptr);

// A command bar's items: an '@' marks the next character as the item's hot
// letter and is not shown ("@Add" shows Add with the hot letter A). An item
// of spaces only is a blank slot that the arrows skip.
using MenuItems = std::span<const std::string_view>;

struct MenuState {
  // Called when the screen buffer of a popup list cannot be allocated,
  // after "\nERROR ALLOCATING MEMORY FOR POPUP LIST" is on the console. The
  // shell ends the program there without the shutdown sequence; empty: the
  // process ends with status 1.
  std::function<void()> popup_alloc_failed;
};
extern MenuState g_menu;
void reset_menu();

// Draws the bar from pos: the items with gap (at most 10) spaces between
// them in attr, hot letters in hot_attr, the current item wholly in
// sel_attr. With help_texts (parallel to items; empty: none) the 80
// columns at help_pos are blanked in sel_attr and the current item's help
// written there; with no current item (-1) the help line stays blank.
// Returns the number of items.
int draw_menu_bar(int pos, int help_pos, int current, MenuItems items, MenuItems help_texts, std::uint8_t sel_attr,
                  std::uint8_t attr, std::uint8_t hot_attr, int gap);

// Runs the bar with choice as the current item and returns the key that
// ended it. Enter or a hot letter (either case) returns 13 with choice on
// that item; Left and Right move and wrap, skipping blank items (from no
// choice, -1, Right goes to the first item and Left to the last); Tab,
// Esc, Shift-Tab, F1-F10, Home, End, Up, Down, PgUp, PgDn, Ins and Del put
// the choice back and are returned. wait_mode 0 reads keys without the
// clock, any other with it; with wait_mode 2 the space bar chooses no item
// (choice -1, result 13). Other keys ring the bell.
int menu_bar(int pos, int help_pos, int& choice, MenuItems items, MenuItems help_texts, std::uint8_t sel_attr,
             std::uint8_t attr, std::uint8_t hot_attr, int gap, int wait_mode);

// Flags of popup_list.
enum PopupFlag : int {
  kPopupDrawOnly = 0x01,    // draw with the start item highlighted and return 13 at once
  kPopupChoose = 0x02,      // Enter and Tab choose the highlighted item
  kPopupSideKeys = 0x08,    // Shift-Tab, Left and Right end the list and are returned
  kPopupNoSave = 0x10,      // leave the screen under the list as the list drew it
  kPopupNoBox = 0x20,       // the box is already on the screen
  kPopupStoreIndex = 0x40,  // always store the highlighted index on return
  kPopupSingle = 0x80,      // a list of exactly one item chooses it at once
};

// A popup pick list, owned by the caller. An item shows the part before
// its '@'; the character after the '@' is its hot letter (stored in upper
// case). The list ends at the first empty item, at the end of items or at
// 500 items, whichever comes first; the items must stay in place while the
// list runs (a key source or handler may change their texts).
struct PopupList {
  std::span<const std::string> items;  // the items
  std::string title;                   // empty: no title line
  int pos = 0;                         // the box's top-left frame corner
  int rows = 1;                        // visible rows
  int columns = 1;                     // item columns
  std::uint8_t frame_attr = 0x0F;      // frame and column separators
  std::uint8_t title_attr = 0x0F;      // the title
  std::uint8_t current_attr = 0x70;    // the highlighted item
  std::uint8_t item_attr = 0x07;       // the other items
  // Gives each key (current index, out text of popup_list) -> key; empty:
  // keys are read without the clock.
  std::function<int(int current, std::string* out)> key_source;
  KeyHandlers key_handlers;  // run on every key with the current index
};

constexpr int kPopupMaxItems = 500;

// Runs the list, starting on item index (an index outside the list starts
// on item 0), and returns the key that chose an item (index and *out, when
// out is given, receive it), Shift-Tab/Left/Right with kPopupSideKeys, 0
// when a handler answered 1, -2 for Esc when *out holds text (trimmed in
// place), else -1 (Esc, or nothing to choose in an empty list). Letters
// choose by hot letter among the first column of the first page only.
int popup_list(const PopupList& desc, int& index, std::string* out, int flags);

// Moves the highlight of the running list to index (for key sources and
// handlers); the page shows it from the next key on.
void popup_set_current(int index);

// One field of a form; a table ends at its last entry or at pos -1.
struct FormField {
  int pos = -1;                                                     // screen position; -1 ends the table
  int width = 0;                                                    // characters
  std::uint8_t attr = 0x07;                                         // attribute of the text
  std::string* text = nullptr;                                      // the field's value
  std::function<int(std::string& text, std::uint8_t attr)> editor;  // returns the ending key
};
using FormFields = std::span<const FormField>;

// Calls before, draws the fields and edits them in turn from the first:
// Enter, Down and PgDn go to the next field, Up and PgUp to the previous
// (staying at the ends); any other key goes to the handlers (with the
// field's number) and the fields are drawn again. Ends when a handler
// answers 1, then returns the result of after (0 without one).
int run_form(const std::function<void()>& before, const std::function<int()>& after, FormFields fields,
             KeyHandlers handlers);

// Pads every field's text with spaces to its width and writes it at its
// position in its attribute.
void draw_form(FormFields fields);
