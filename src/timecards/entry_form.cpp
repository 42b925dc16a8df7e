// The timecard entry form.
#include "timecards/entry_form.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dates/dates.h"
#include "db/dbf.h"
#include "db/timecards/tc.h"
#include "db/timecards/tc_cards.h"
#include "platform/flags.h"
#include "screen/field.h"
#include "screen/menu.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "screen/window.h"
#include "timecards/card_screen.h"
#include "timecards/date_entry.h"
#include "timecards/notes.h"
#include "timecards/person.h"
#include "timecards/tables.h"

EntryFormState g_form;

namespace {

constexpr std::uint8_t kFormAttr = 0x39;
constexpr std::uint8_t kFieldAttr = 0x0E;
constexpr std::uint8_t kCurrentAttr = 0x4F;
constexpr int kItemWidth = 54;  // popup item "%3d %s", padded

// CP437 frame characters of the form.
constexpr char kH = '\xCD', kV = '\xB3', kTl = '\xD5', kTr = '\xB8', kTd = '\xD1', kBl = '\xD4', kBr = '\xBE',
               kCross = '\xD8', kTu = '\xCF', kThin = '\xC4';

std::string rep(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

std::string padded(std::string_view s, int width) {
  std::string t(s.substr(0, std::min<std::size_t>(s.size(), static_cast<std::size_t>(width))));
  t.resize(static_cast<std::size_t>(width), ' ');
  return t;
}

std::string trimmed(std::string_view s) {
  std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

bool is_blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

TimecardField make_field(const char* name, int row, int col, char kind, int width, int list) {
  TimecardField f;
  f.name = name;
  f.row = row;
  f.col = col;
  f.kind = kind;
  f.width = width;
  f.list = list;
  f.text = rep(' ', width);
  return f;
}

TimecardField& field(int i) { return g_form.fields[static_cast<std::size_t>(i)]; }

void draw_field(int i, std::uint8_t attr) {
  const TimecardField& f = field(i);
  if (f.width > 0) put_text(screen_pos(f.row, f.col), padded(f.text, f.width), attr);
}

// The card counter of the view, for the card being entered or changed.
void draw_form_counter(int change) {
  long number = g_stack.count + 1, total = g_stack.count + 1;
  if (change) {
    number = g_stack.toprec + g_stack.lit - g_stack.first + 1;
    total = g_stack.count;
  }
  put_text(kCounterPos, card_counter_text(number, total), kViewHeadingAttr);
}

void draw_command_part(int& pos, std::string_view text) {
  std::size_t dash = text.find('-');
  pos = put_text(pos, text.substr(0, dash), 15);
  pos = put_text(pos, text.substr(dash), 7);
}

void draw_form_layout(int change) {
  std::string top = std::string(1, kTl) + rep(kH, 10) + kTd + rep(kH, 18) + kTd + rep(kH, 18) + kTd + rep(kH, 18) +
                    kTd + rep(kH, 8) + kTr;
  std::string mid = std::string(1, kV) + rep(' ', 10) + kV + rep(' ', 18) + kV + rep(' ', 18) + kV + rep(' ', 18) + kV +
                    rep(' ', 8) + kV;
  std::string bot = std::string(1, kBl) + rep(kH, 10) + kCross + rep(kH, 18) + kTu + rep(kH, 18) + kTu + rep(kH, 18) +
                    kCross + rep(kH, 8) + kBr;
  put_text(screen_pos(5, 1), top, kFormAttr);
  put_text(screen_pos(6, 1), mid, kFormAttr);
  put_text(screen_pos(7, 1), bot, kFormAttr);
  std::string side = std::string(1, kV) + rep(' ', 56) + kV;
  for (int r = 8; r <= 17; ++r) put_text(screen_pos(r, 12), side, kFormAttr);
  put_text(screen_pos(9, 13), rep(kThin, 56), kFormAttr);
  put_text(screen_pos(18, 12), std::string(1, kBl) + rep(kH, 56) + kBr, kFormAttr);
  put_text(screen_pos(19, 12), rep(' ', 58), kFormAttr);
  draw_form_counter(change);
  for (int i = 0; i < kFieldNote; ++i) draw_field(i, kFieldAttr);
  draw_field(g_form.current, kCurrentAttr);
  blank_field(screen_pos(21, 1), 78, 0x17);
  int pos = put_text(screen_pos(21, 13), " Commands:   ", 15);
  draw_command_part(pos, "F1-Help   ");
  draw_command_part(pos, "F2-Save            ");
  draw_command_part(pos, "ESC-Cancel    ");
  const TimecardField& f = field(g_form.current);
  if (f.width > 0) set_cursor(screen_pos(f.row, f.col));
}

// The client whose subsets narrow PROJ and TASK: the chosen one, or the
// first client when none is chosen. -1 when the chosen code names no client.
int subset_client_index() {
  int code = field(kFieldCust).code;
  if (code == -1) return list_count(0) > 0 ? 0 : -1;
  int index = code - 1;
  return (index >= 0 && index < list_count(0)) ? index : -1;
}

std::string client_title_text() {
  int code = field(kFieldCust).code;
  int index = code == -1 ? 0 : code - 1;
  int unused = 0;
  return trimmed(code_text(0, index, &unused));
}

void help_lines(int row, int col, int step, std::initializer_list<const char*> lines) {
  for (const char* line : lines) {
    put_text(screen_pos(row, col), line, kFormAttr);
    row += step;
  }
}

void show_field_help(int i) {
  switch (i) {
    case kFieldDate:
      show_help_box("Date formats");
      help_lines(10, 14, 2,
                 {"Enter dates in MM/DD/YY format.  You may leave off the ",
                  "year and the system will fill in the current year.     ",
                  "Enter T or Y for Today or Yesterday, or MON, TUE, etc. ",
                  "for dates THIS week, or -MON, -TUE etc. for LAST week. "});
      break;
    case kFieldTime:
      show_help_box("Time formats");
      help_lines(
          10, 16, 1,
          {" FORMAT         EXAMPLE    DESCRIPTION             ", " #### or :####  15         Minutes only            ",
           " #h, ##h, ###h  8h         Hours only              ", " hh:mm, hhh:mm  1:15       Hours:minutes           ",
           " hh.dd, hhh.dd  1.5        Hours.tenths-hours      ", " .dd            .5         Tenths of hours only    ",
           " Values allowed up to 166:39h / 166.65h / 9999m    ",
           " The system will redisplay times in hhh:mm format  "});
      break;
    case kFieldCust: show_help_box(category_name(0) + " codes"); break;
    case kFieldProj:
    case kFieldTask: show_help_box(category_name(i - 1) + " codes for " + client_title_text()); break;
    default: break;  // the note editor titles its own box
  }
}

// --- Code fields ---------------------------------------------------------

// Codes the client allows in list (1 projects, 2 tasks); empty when every
// entry may be booked.
std::vector<int> allowed_codes(int list) {
  std::vector<int> codes;
  int client = subset_client_index();
  if (client >= 0) codes = client_subset_codes(client, list);
  return codes;
}

// The popup items of a code field and the code of each.
void build_items(int list, std::vector<std::string>& items, std::vector<int>& codes) {
  std::vector<int> allowed;
  if (list > 0) allowed = allowed_codes(list);
  int n = list_count(list);
  for (int idx = 0; idx < n; ++idx) {
    int code = idx + 1;
    std::string text = code_text(list, idx, &code);
    if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), code) == allowed.end()) continue;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%3d ", code);
    items.push_back(padded(std::string(buf) + text, kItemWidth));
    codes.push_back(code);
  }
}

struct CodePopup {
  const std::vector<int>* codes = nullptr;  // code of each item
  int field = 0;                            // the form field being edited
};
CodePopup g_popup;

// Key source of the code popup: digits open a number field whose Enter
// selects the item with that code; keys the popup does not use ring the
// bell.
int code_popup_key(int /*current*/, std::string* /*out*/) {
  int key = wait_key();
  if (key >= '0' && key <= '9') {
    const TimecardField& f = field(g_popup.field);
    std::string digits(1, static_cast<char>(key));
    set_cursor(screen_pos(f.row, f.col));
    show_cursor();
    int end = edit_digits(digits, 18, kCurrentAttr);
    hide_cursor();
    draw_field(g_popup.field, kCurrentAttr);
    // F10 leaves the whole form, as everywhere in it: the popup ends as
    // with Esc, which ends the form unsaved.
    if (end == kKeyF10) return kKeyEsc;
    if (end == kKeyEnter) {
      std::string t = trimmed(digits);
      int found = -1;
      if (!t.empty() && t.size() <= 3) {
        int code = std::atoi(t.c_str());
        for (std::size_t i = 0; i < g_popup.codes->size(); ++i)
          if ((*g_popup.codes)[i] == code) {
            found = static_cast<int>(i);
            break;
          }
      }
      if (found < 0)
        show_message("Not a valid code number ");
      else
        popup_set_current(found);
    }
    return 0;
  }
  switch (key) {
    case kKeyEnter:
    case kKeyEsc:
    case kKeyHome:
    case kKeyEnd:
    case kKeyPgUp:
    case kKeyPgDn:
    case kKeyUp:
    case kKeyDown:
    case kKeyLeft:
    case kKeyRight:
    case kKeyTab:
    case kKeyShiftTab:
    case kKeyF1:
    case kKeyF2: return key;
    case kKeyF10: return kKeyEsc;  // leaves the form unsaved, as Esc does
    default: ring_bell(); return 0;
  }
}

int popup_help(int) {
  if (g_screen.help_hook) g_screen.help_hook("ADD");
  return 0;
}
int popup_save(int) { return 1; }

// Edits code field i (list i - 1) in a popup inside the help box. text and
// code are the work copy. Returns the ending key (F2 for the save key, Esc
// for a cancel).
int edit_code_field(int i, std::string& text, int& code) {
  int list = i - 1;
  std::vector<std::string> items;
  std::vector<int> codes;
  build_items(list, items, codes);
  int start = -1;
  for (std::size_t k = 0; k < codes.size(); ++k)
    if (codes[k] == code) start = static_cast<int>(k);
  g_popup.codes = &codes;
  g_popup.field = i;

  static const KeyHandler handlers[] = {{kKeyF1, popup_help}, {kKeyF2, popup_save}};
  PopupList desc;
  desc.items = items;
  desc.title = "";
  desc.pos = screen_pos(9, 12);
  desc.rows = 8;
  desc.columns = 1;
  desc.frame_attr = kFormAttr;
  desc.title_attr = kFormAttr;
  desc.current_attr = kCurrentAttr;
  desc.item_attr = kFormAttr;
  desc.key_source = code_popup_key;
  desc.key_handlers = handlers;
  int flags = kPopupChoose | kPopupSideKeys | kPopupNoSave | kPopupNoBox;
  // A single item is taken at once only when it cannot undo a choice.
  if (codes.size() == 1 && (code == -1 || code == codes[0])) flags |= kPopupSingle;
  int pos = start;
  std::string out;
  int result = popup_list(desc, pos, &out, flags);
  if (result == 0) return kKeyF2;
  if (result < 0) return kKeyEsc;
  if ((result == kKeyEnter || result == kKeyTab) && pos >= 0 && pos < static_cast<int>(codes.size())) {
    text = padded(items[static_cast<std::size_t>(pos)].substr(4), 18);
    text = padded(trimmed(text), 18);
    code = codes[static_cast<std::size_t>(pos)];
  }
  return result;
}

// --- Saving --------------------------------------------------------------

bool fields_complete() {
  return !is_blank(field(kFieldDate).text) && !is_blank(field(kFieldTime).text) && field(kFieldCust).code != -1 &&
         field(kFieldProj).code != -1 && field(kFieldTask).code != -1;
}

std::string form_stored_date() { return stored_date(trimmed(field(kFieldDate).text)); }

int form_minutes() { return std::atoi(time_text_to_minutes(field(kFieldTime).text).c_str()); }

}  // namespace

void reset_entry_form() {
  g_form.fields = {make_field("DATE", 6, 3, 'K', 9, -1),  make_field("CUST", 6, 13, 'L', 18, 0),
                   make_field("PROJ", 6, 32, 'L', 18, 1), make_field("TASK", 6, 51, 'L', 18, 2),
                   make_field("TIME", 6, 71, 'K', 7, -1), make_field("NOTE", 0, 0, 'E', 0, -1)};
  field(kFieldDate).text = padded(g_today.today, 9);
  g_form.memo.clear();
  g_form.current = kFieldCust;
  g_form.saved = 0;
}

void reset_list_labels() {
  for (int i : {kFieldCust, kFieldProj, kFieldTask, kFieldTime}) set_form_field(i, "", -1);
}

void set_form_field(int i, std::string_view text, int code) {
  TimecardField& f = field(i);
  f.text = padded(text, f.width);
  f.code = code;
}

void load_card_into_form(const Timecard& card, int minutes) {
  set_form_field(kFieldDate, stored_to_display_date(card.date));
  int codes[3] = {card.client, card.project, card.task};
  for (int list = 0; list < 3; ++list) {
    int code = codes[list];
    std::string text = trimmed(code_text(list, code - 1, &code));
    set_form_field(list + 1, text, codes[list]);
  }
  int m = minutes >= 0 ? minutes : card.minutes;
  set_form_field(kFieldTime, minutes_to_time_text(std::to_string(m)));
}

void copy_form_to_card(Timecard& card) {
  card.date = form_stored_date();
  card.client = field(kFieldCust).code;
  card.project = field(kFieldProj).code;
  card.task = field(kFieldTask).code;
  card.minutes = form_minutes();
}

// The card the form's fields describe: a new card of the current person,
// or the changed card with its person, export flag and record kept.
Timecard card_from_form(const Timecard* card) {
  Timecard t;
  if (card) {
    t = *card;
    if (t.export_flag != 1) t.export_flag = 0;
  } else {
    t.employee = g_person.id;
  }
  copy_form_to_card(t);
  t.memo = memo_has_note(g_form.memo) ? g_form.memo : std::string();
  return t;
}

std::string build_record(int change, const Timecard* card) {
  return tc_record_text(card_from_form(change ? card : nullptr));
}

int save_timecard(int change, Timecard* card) {
  g_stack.key_changed = false;
  if (!fields_complete()) {
    show_message("Can't save timecard until all fields have a value ");
    return 0;
  }
  const Timecard* before = change ? card : nullptr;
  const Timecard after = card_from_form(before);
  // One commit for the note, the record and its keys: a failure at any
  // step leaves the card unsaved and every file as it was, so the card can
  // be saved again.
  unsigned changed_keys = ~0u;
  DbStatus st = before ? tc_change_card(*before, after, &changed_keys) : tc_add_card(after);
  if (st != DbStatus::Ok) {
    show_error(change ? "UPDATE FAILED" : "ADD FAILED");
    wait_key();
    return 0;
  }
  g_stack.key_changed = (changed_keys >> g_stack.current_index & 1u) != 0;
  if (change) {
    const int shown = card->minutes;
    *card = after;
    if (g_flags.number_mode) card->minutes = shown;  // the slot keeps showing its ordinal
  }
  return 1;
}

namespace {

// What the form does after a key: takes the next one, or closes.
enum class FormStep { Stay, Close };

// F2: saves the card the fields describe (its note first when one was
// typed). A change closes the form once saved; an add clears the task,
// time and note for the next card. A refused or failed save stays on the
// form with the fields as they are.
FormStep save_and_next(int change, Timecard* card, bool note_typed) {
  if (!fields_complete()) {
    show_message("Can't save timecard until all fields have a value ");
    return FormStep::Stay;
  }
  if (note_typed) (void)write_note_ref(g_form.memo);
  if (!save_timecard(change, card)) return FormStep::Stay;
  ++g_form.saved;
  if (change) return FormStep::Close;
  ++g_stack.count;
  set_form_field(kFieldTask, "", -1);
  set_form_field(kFieldTime, "", -1);
  clear_note_lines();
  g_notes.note_changed = 0;
  g_form.memo.clear();
  g_form.current = kFieldCust;
  draw_form_layout(change);
  return FormStep::Stay;
}

}  // namespace

int timecard_form(int change) {
  SavedRect saved(screen_pos(5, 0), 18, 80);
  // The form writes its own counter into the view's header; it goes back
  // as it was when the form ends (an Add left unsaved on an empty stack
  // leaves no "CARD# 1 of 1").
  SavedRect counter(kCounterPos, 1, kCounterCells);
  g_form.current = change ? kFieldNote : kFieldCust;
  g_form.saved = 0;
  g_notes.note_changed = 0;
  Timecard* card = change ? &g_stack.slots[static_cast<std::size_t>(g_stack.lit)] : nullptr;
  // The note typed into the form is kept apart from the card until a save
  // succeeds; a note that could not be read keeps its reference unless the
  // user types a new one.
  bool keep_unread_note = false;
  std::array<std::string, kNoteLines> unread_lines;
  if (change) {
    g_form.memo = card->memo;
    clear_note_lines();
    if (memo_has_note(g_form.memo) && !read_note_ref(g_form.memo)) {
      keep_unread_note = true;
      clear_note_lines();
      unread_lines = g_notes.lines;
    }
  } else {
    g_form.memo.clear();
    clear_note_lines();
  }
  draw_form_layout(change);

  for (bool open = true; open;) {
    int i = g_form.current;
    TimecardField& f = field(i);
    std::string text = f.text;
    int code = f.code;
    show_field_help(i);
    int key;
    if (f.kind == 'E') {
      hide_cursor();
      key = note_window();
    } else {
      set_cursor(screen_pos(f.row, f.col));
      show_cursor();
      if (f.kind == 'L')
        key = edit_code_field(i, text, code);
      else if (i == kFieldDate)
        key = enter_date(text, false);
      else
        key = enter_time(text);
    }
    text = padded(text, f.width);
    clear_message();

    auto go = [&](int next) {
      draw_field(i, kFieldAttr);
      g_form.current = (next + kFormFields) % kFormFields;
      draw_field(g_form.current, kCurrentAttr);
    };
    auto store = [&]() {
      bool client_changed = i == kFieldCust && code != f.code;
      f.text = text;
      f.code = code;
      if (client_changed) {
        set_form_field(kFieldProj, "", -1);
        set_form_field(kFieldTask, "", -1);
        draw_field(kFieldProj, kFieldAttr);
        draw_field(kFieldTask, kFieldAttr);
      }
    };

    switch (key) {
      case kKeyTab:
      case kKeyEnter:
        store();
        go(i + 1);
        break;
      case kKeyRight:
      case kKeyDown: go(i + 1); break;
      case kKeyShiftTab:
      case kKeyUp:
      case kKeyLeft: go(i - 1); break;
      case kKeyF1:
        g_stack.view_visible = false;
        if (g_screen.help_hook) g_screen.help_hook("ADD");
        g_form.current = kFieldCust;
        draw_form_layout(change);
        break;
      case kKeyF2: {
        store();
        draw_field(i, i == g_form.current ? kCurrentAttr : kFieldAttr);
        const bool note_typed = g_notes.note_changed && !(keep_unread_note && g_notes.lines == unread_lines);
        open = save_and_next(change, card, note_typed) == FormStep::Stay;
        break;
      }
      case kKeyEsc:
      case kKeyF10: open = false; break;
      default: break;
    }
  }
  hide_cursor();
  // Every save was committed in place; whatever is left (nothing, as a
  // rule) is committed too, and the files stay open with their caches.
  if (g_form.saved > 0) (void)tc_commit_save();
  saved.restore();
  counter.restore();
  return g_form.saved;
}
