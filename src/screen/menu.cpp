#include "screen/menu.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "screen/console.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "screen/window.h"

MenuState g_menu;

void reset_menu() { g_menu = MenuState{}; }

namespace {

int fold_upper(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

bool is_letter(int key) { return (key >= 'a' && key <= 'z') || (key >= 'A' && key <= 'Z'); }

bool is_blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// The hot letter of a command-bar item or popup item: the character after
// its '@', folded to upper case; 0 when it has none.
int hot_letter(std::string_view item) {
  std::size_t at = item.find('@');
  if (at == std::string_view::npos || at + 1 >= item.size()) return 0;
  return fold_upper(static_cast<unsigned char>(item[at + 1]));
}

}  // namespace

int dispatch_key(int key, KeyHandlers handlers, int argument, bool* handled) {
  if (handled) *handled = false;
  for (const KeyHandler& h : handlers) {
    if (h.key == 0) break;
    if (h.key == key && h.handler) {
      if (handled) *handled = true;
      return h.handler(argument);
    }
  }
  return key;
}

// ---- Command bar ----

int draw_menu_bar(int pos, int help_pos, int current, MenuItems items, MenuItems help_texts, std::uint8_t sel_attr,
                  std::uint8_t attr, std::uint8_t hot_attr, int gap) {
  gap = std::clamp(gap, 0, 10);
  const int n = static_cast<int>(items.size());
  int p = pos;
  for (int i = 0; i < n; ++i) {
    if (i > 0) {
      blank_field(p, gap, attr);
      p += 2 * gap;
    }
    const bool is_current = i == current;
    std::string_view item = items[static_cast<std::size_t>(i)];
    for (std::size_t k = 0; k < item.size(); ++k) {
      std::uint8_t a = is_current ? sel_attr : attr;
      if (item[k] == '@') {
        if (++k >= item.size()) break;
        if (!is_current) a = hot_attr;
      }
      put_char(p, static_cast<std::uint8_t>(item[k]), a);
      p += 2;
    }
  }
  if (!help_texts.empty()) {
    blank_field(help_pos, 80, sel_attr);
    if (current >= 0 && current < static_cast<int>(help_texts.size()))
      put_text(help_pos, help_texts[static_cast<std::size_t>(current)].substr(0, 80), sel_attr);
  }
  return n;
}

int menu_bar(int pos, int help_pos, int& choice, MenuItems items, MenuItems help_texts, std::uint8_t sel_attr,
             std::uint8_t attr, std::uint8_t hot_attr, int gap, int wait_mode) {
  const int n = static_cast<int>(items.size());
  const int entry_choice = choice;
  auto blank = [&](int i) { return is_blank(items[static_cast<std::size_t>(i)]); };
  // Left and Right: one step with wrap, then on past blank items. From no
  // choice, Right starts at the first item and Left at the last.
  auto step = [&](int dir) {
    if (n == 0) return;
    if (choice < 0 || choice >= n)
      choice = dir > 0 ? 0 : n - 1;
    else
      choice = (choice + dir + n) % n;
    for (int tries = 1; tries < n && blank(choice); ++tries) choice = (choice + dir + n) % n;
  };

  draw_menu_bar(pos, help_pos, choice, items, help_texts, sel_attr, attr, hot_attr, gap);
  for (;;) {
    const int key = wait_mode == 0 ? read_key() : wait_key();
    int result = -1;
    switch (key) {
      case kKeyEnter: result = kKeyEnter; break;
      case kKeyRight: step(+1); break;
      case kKeyLeft: step(-1); break;
      case kKeyTab:
      case kKeyEsc:
      case kKeyShiftTab:
      case kKeyF1:
      case kKeyF2:
      case kKeyF3:
      case kKeyF4:
      case kKeyF5:
      case kKeyF6:
      case kKeyF7:
      case kKeyF8:
      case kKeyF9:
      case kKeyF10:
      case kKeyHome:
      case kKeyEnd:
      case kKeyUp:
      case kKeyDown:
      case kKeyPgUp:
      case kKeyPgDn:
      case kKeyIns:
      case kKeyDel:
        choice = entry_choice;
        result = key;
        break;
      case ' ':
        if (wait_mode == 2) {
          choice = -1;
          result = kKeyEnter;
        } else {
          ring_bell();
        }
        break;
      default: {
        const int letter = key < 256 ? fold_upper(key) : -1;
        int found = -1;
        for (int i = 0; i < n && found < 0; ++i)
          if (hot_letter(items[static_cast<std::size_t>(i)]) == letter) found = i;
        if (found >= 0) {
          choice = found;
          result = kKeyEnter;
        } else {
          ring_bell();
        }
        break;
      }
    }
    draw_menu_bar(pos, help_pos, choice, items, help_texts, sel_attr, attr, hot_attr, gap);
    if (result != -1) return result;
  }
}

// ---- Popup list ----

namespace {

// The running list. One list runs at a time; a nested call (which callers
// must not make) saves and puts back the outer list's state.
struct PopupState {
  const PopupList* desc = nullptr;  // the running list; null: none
  int count = 0;                    // items up to the first empty one
  int current = 0;                  // highlighted index
  int top = 0;                      // first visible index
  int bottom = 0;                   // last visible index (top + page - 1)
  int last = -1;                    // last item index (count - 1)
  int rows = 1;                     // visible rows
  int columns = 1;                  // item columns
  int page = 1;                     // items per page (rows x columns)
  int column_width = 0;             // characters per item column
  int first_cell = 0;               // position of the first item cell
};
PopupState s_popup;

// Moves the highlight by n items, scrolling as needed; multi-column lists
// scroll by whole pages. Returns whether an end of the list was hit.
bool move_by(int n) {
  PopupState& s = s_popup;
  bool hit_end = false;
  int target = s.current + n;
  if (target > s.last) {
    target = s.last;
    hit_end = true;
  }
  int shift = 0;
  if (target > s.bottom) {
    shift = target - s.current;
  } else if (target < s.top) {
    if (target < 0) {
      target = 0;
      hit_end = true;
    }
    shift = target - s.current;
  }
  if ((shift == 1 || shift == -1) && s.columns > 1) shift *= s.page;
  s.current = target;
  s.top += shift;
  if (s.top < 0) {
    s.top = 0;
    s.current = 0;
  }
  s.bottom = s.top + s.page - 1;
  return hit_end;
}

std::string_view shown_part(std::string_view item) { return item.substr(0, item.find('@')); }

void draw_page() {
  const PopupState& s = s_popup;
  const PopupList& d = *s.desc;
  for (int k = 0; k < s.page; ++k) {
    const int i = s.top + k;
    const int cell = s.first_cell + (k % s.rows) * 160 + (k / s.rows) * (s.column_width + 1) * 2;
    std::string text;
    if (i >= 0 && i < s.count) text = shown_part(d.items[static_cast<std::size_t>(i)]);
    pad_spaces(text, s.column_width);
    const bool highlighted = i == s.current && i < s.count;
    put_text(cell, text, highlighted ? d.current_attr : d.item_attr);
  }
}

// Counts the items: up to the first empty one, the end of the span or 500.
int count_items(std::span<const std::string> items) {
  int n = 0;
  while (n < kPopupMaxItems && n < static_cast<int>(items.size()) && !items[static_cast<std::size_t>(n)].empty()) ++n;
  return n;
}

// The saved rectangle under a list. Allocated without throwing so that a
// failure ends the program with the list's own message.
struct SavedUnder {
  int pos = 0, rows = 0, cols = 0;
  std::unique_ptr<std::uint8_t[]> cells;

  bool save(int at, int r, int c) {
    pos = at;
    rows = r;
    cols = c;
    cells.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(r) * c * 2]);
    if (!cells) return false;
    save_area(pos, rows, cols, cells.get());
    return true;
  }
  void restore() {
    if (cells) restore_area(pos, rows, cols, cells.get());
    cells.reset();
  }
};

void popup_memory_failure() {
  console_write("\nERROR ALLOCATING MEMORY FOR POPUP LIST");
  refresh_screen();
  if (g_menu.popup_alloc_failed) {
    g_menu.popup_alloc_failed();
    return;
  }
  std::exit(1);
}

// Lays the list out: its sizes and cell positions into s_popup, the
// screen under it saved into under (unless kPopupDrawOnly or kPopupNoSave),
// the box and column separators drawn (the box not with kPopupNoBox), and
// the highlight moved to index when it is inside the list. The page itself
// is drawn by the caller.
void popup_layout(const PopupList& desc, int index, int flags, SavedUnder& under) {
  PopupState& s = s_popup;
  s = PopupState{};
  s.desc = &desc;
  s.count = count_items(desc.items);
  s.last = s.count - 1;
  s.rows = std::max(desc.rows, 1);
  s.columns = std::max(desc.columns, 1);
  s.page = s.rows * s.columns;
  int width = static_cast<int>(desc.title.size());
  for (int i = 0; i < s.count; ++i)
    width = std::max(width, static_cast<int>(desc.items[static_cast<std::size_t>(i)].size()));
  s.column_width = width / s.columns;
  const bool titled = !desc.title.empty();
  s.first_cell = desc.pos + (titled ? 3 : 1) * 160 + 2;

  if (!(flags & (kPopupDrawOnly | kPopupNoSave)) && !under.save(desc.pos, s.rows + 4, width + 2))
    popup_memory_failure();

  if (!(flags & kPopupNoBox)) {
    if (titled)
      draw_titled_box(desc.pos, s.rows, width, desc.title, desc.frame_attr, desc.title_attr);
    else
      draw_box(desc.pos, s.rows, width, desc.frame_attr);
  }
  for (int c = 1; c < s.columns; ++c)
    for (int r = 0; r < s.rows; ++r)
      put_char(s.first_cell + r * 160 + (c * (s.column_width + 1) - 1) * 2, g_screen.frame_vertical, desc.frame_attr);

  s.top = 0;
  s.current = 0;
  s.bottom = s.page - 1;
  if (index > 0 && index < s.count)
    while (s.current != index) move_by(1);
}

// The key loop of the laid-out list: draws the page before each key and
// returns as popup_list describes, with index and *out set when an item
// is chosen.
int popup_keys(const PopupList& desc, int& index, std::string* out, int flags) {
  PopupState& s = s_popup;
  int result = -1;
  for (;;) {
    draw_page();
    int key;
    if ((flags & kPopupSingle) && s.count <= 1) {
      if (s.count == 0) break;  // nothing to choose
      key = kKeyEnter;
    } else {
      key = desc.key_source ? desc.key_source(s.current, out) : read_key();
    }
    const bool single = (flags & kPopupSingle) && s.count == 1;
    bool handled = false;
    const int r = dispatch_key(key, desc.key_handlers, s.current, &handled);
    if (handled && r == 1) {
      result = 0;
      break;
    }
    if (r == kKeyEnter || r == kKeyTab) {
      if (s.count == 0) break;
      if ((flags & kPopupChoose) || single) {
        if (out) *out = desc.items[static_cast<std::size_t>(s.current)];
        index = s.current;
        result = r;
        break;
      }
      move_by(1);
    } else if (r == kKeyEsc) {
      result = (out && !trim(*out).empty()) ? -2 : -1;
      break;
    } else if (r == kKeyShiftTab || r == kKeyLeft || r == kKeyRight) {
      if (flags & kPopupSideKeys) {
        result = r;
        break;
      }
    } else if (r == kKeyUp) {
      move_by(-1);
    } else if (r == kKeyDown) {
      move_by(1);
    } else if (r == kKeyPgUp) {
      if (s.current != s.bottom) s.current = s.top;
      move_by(-s.page);
    } else if (r == kKeyPgDn) {
      s.current = s.top;
      move_by(s.page);
    } else if (r == kKeyHome) {
      s.top = 0;
      s.current = 0;
      s.bottom = s.page - 1;
    } else if (r == kKeyEnd) {
      s.current = std::max(s.last, 0);
      s.bottom = s.current;
      s.top = std::max(s.last - s.page + 1, 0);
    } else if (is_letter(r)) {
      if (s.count == 0) break;
      const int letter = fold_upper(r);
      const int searched = std::min(s.rows, s.count);
      int found = -1;
      for (int i = 0; i < searched && found < 0; ++i)
        if (hot_letter(desc.items[static_cast<std::size_t>(i)]) == letter) found = i;
      if (found >= 0) {
        // The chosen item becomes the highlighted one, so kPopupStoreIndex
        // stores the same index.
        s.current = found;
        if (out) *out = desc.items[static_cast<std::size_t>(found)];
        index = found;
        result = r;
        break;
      }
    }
  }
  return result;
}

int run_popup(const PopupList& desc, int& index, std::string* out, int flags) {
  SavedUnder under;
  popup_layout(desc, index, flags, under);
  if (flags & kPopupDrawOnly) {
    draw_page();
    return kKeyEnter;
  }
  const int result = popup_keys(desc, index, out, flags);
  if (!(flags & kPopupNoSave)) under.restore();
  if (flags & kPopupStoreIndex) index = s_popup.current;
  return result;
}

}  // namespace

int popup_list(const PopupList& desc, int& index, std::string* out, int flags) {
  const PopupState outer = s_popup;
  const int result = run_popup(desc, index, out, flags);
  s_popup = outer;
  return result;
}

void popup_set_current(int index) {
  PopupState& s = s_popup;
  if (!s.desc || s.count == 0) return;
  index = std::clamp(index, 0, s.last);
  if (index < s.top || index > s.bottom) {
    s.top = index - index % s.page;
    s.bottom = s.top + s.page - 1;
  }
  s.current = index;
}

// ---- Form driver ----

void draw_form(FormFields fields) {
  for (const FormField& f : fields) {
    if (f.pos == -1) break;
    if (!f.text) continue;
    pad_spaces(*f.text, f.width);
    put_text(f.pos, *f.text, f.attr);
  }
}

int run_form(const std::function<void()>& before, const std::function<int()>& after, FormFields fields,
             KeyHandlers handlers) {
  if (before) before();
  draw_form(fields);
  int n = 0;
  while (n < static_cast<int>(fields.size()) && fields[static_cast<std::size_t>(n)].pos != -1) ++n;
  int current = 0;
  while (n > 0) {
    const FormField& f = fields[static_cast<std::size_t>(current)];
    if (!f.text || !f.editor) break;
    show_cursor();
    set_cursor(f.pos);
    const int key = f.editor(*f.text, f.attr);
    if (key == kKeyEnter || key == kKeyDown || key == kKeyPgDn) {
      current = std::min(current + 1, n - 1);
    } else if (key == kKeyUp || key == kKeyPgUp) {
      current = std::max(current - 1, 0);
    } else {
      bool handled = false;
      const int result = dispatch_key(key, handlers, current, &handled);
      draw_form(fields);
      if (handled && result == 1) break;
    }
  }
  return after ? after() : 0;
}
