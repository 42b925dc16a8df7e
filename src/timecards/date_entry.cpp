/*
 * Runs the date and time fields as loops around the field editor. The key that ends an edit
 * decides what follows: one that checks_value accepts has the text checked and rewritten in full
 * form, any other returns at once. A refused text stays in the buffer for the user to correct.
 */
#include "timecards/date_entry.h"

#include "dates/dates.h"
#include "screen/field.h"
#include "screen/screen.h"
#include "screen/window.h"

// The array is passed without a length, so -1 has to stay last as its end mark.
const int kDateTimeExitKeys[] = {kKeyEnter, kKeyF1,   kKeyF2, kKeyF3,  kKeyF4,       kKeyF5,  kKeyPgDn,
                                 kKeyPgUp,  kKeyDown, kKeyUp, kKeyTab, kKeyShiftTab, kKeyF10, -1};

namespace {

constexpr std::uint8_t kEntryAttr = 0x4F;
constexpr int kDateWidth = 9;
constexpr int kTimeWidth = 6;

std::string trimmed(const std::string& s) {
  std::size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

bool checks_value(int key) {
  switch (key) {
    case kKeyTab:
    case kKeyEnter:
    case kKeyShiftTab:
    case kKeyF1:
    case kKeyF2:
    case kKeyUp:
    case kKeyPgUp:
    case kKeyDown:
    case kKeyPgDn: return true;
    default: return false;
  }
}

int enter_date(std::string& buf, bool allow_empty) {
  flush_keyboard();
  show_cursor();
  for (;;) {
    save_cursor();
    int key = edit_text(buf, kDateWidth, kEntryAttr, kDateTimeExitKeys);
    if (!checks_value(key)) return key;
    std::string text = trimmed(buf);
    // Without allow_empty an empty text goes on to the date check like any other.
    if (allow_empty && text.empty()) {
      buf.clear();
      return key;
    }
    std::optional<std::string> date = check_date_entry(text);
    if (!date) {
      show_message("Invalid date entered.  Must be in MM/DD/YY format.");
      // The next round saves the cursor again, so it must be back at the field's start first.
      restore_cursor();
      continue;
    }
    // Eight characters and a blank fill the nine cells, covering whatever was typed.
    buf = *date + " ";
    restore_cursor();
    put_text(get_cursor(), buf, kEntryAttr);
    return key;
  }
}

int enter_time(std::string& buf) {
  for (;;) {
    flush_keyboard();
    show_cursor();
    save_cursor();
    int key = edit_nospace(buf, kTimeWidth, kEntryAttr, kDateTimeExitKeys);
    if (!checks_value(key)) return key;
    // An empty time is no value: it stays empty (the form's save asks for
    // one) instead of becoming 0:00.
    if (trimmed(buf).empty()) {
      buf.clear();
      return key;
    }
    std::optional<std::string> time = check_time_entry(buf);
    if (time) {
      buf = *time + " ";
      return key;
    }
    show_message("Invalid time format entered.   Please refer to help box above for examples.");
    restore_cursor();
  }
}
