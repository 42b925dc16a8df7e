#include "timecards/person.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "db/file_layer.h"
#include "db/timecards/tc.h"
#include "platform/flags.h"
#include "platform/le_bytes.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "platform/settings.h"
#include "screen/console.h"
#include "screen/field.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "screen/window.h"
#include "timecards/tables.h"

PersonState g_person;

namespace {

constexpr char kUnknown[] = "<unknown>";
constexpr char kLastPersonFile[] = "LASTEMP.$$$";
constexpr int kNameMax = 29;

// ---- the employee list, the passwords and the administrator (tables) ----

int people_count() { return list_count(kEmployeeList); }

// The text of employee entry index (after its 3-character code field).
std::string person_text(int index) {
  int code = 0;
  return code_text(kEmployeeList, index, &code);
}

// The ID in the code field of employee entry index.
int person_code(int index) {
  int code = 0;
  code_text(kEmployeeList, index, &code);
  return code;
}

bool ieq(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// ---- the password window ----

constexpr int kPwPos = screen_pos(8, 17);  // saved area and box corner
constexpr int kPwPromptPos = screen_pos(12, 20);
constexpr int kPwConfirmPos = screen_pos(13, 20);

// Reads one masked entry at pos after prompt. Characters outside 32-126
// cannot be stored scrambled, so the editor refuses them.
int read_password(int pos, std::string_view prompt, std::string& entry) {
  set_cursor(put_text_cursor(pos, prompt, kAttrNormal));
  entry.clear();
  return edit_password(entry, kPasswordWidth, kAttrMessage, {kKeyEnter, kKeyEsc, kKeyHome, kKeyEnd, kKeyF3});
}

// Sets g_stack's first, last and count for the current person in the
// current index.
void compute_current_range() {
  g_stack.count = person_card_range(g_person.id, g_stack.first, g_stack.last, tc_current_index());
}

}  // namespace

void reset_person() {
  PersonHooks hooks = std::move(g_person.hooks);
  g_person = PersonState{};
  g_person.hooks = std::move(hooks);
}

int select_person_by_id(int id) {
  for (int i = 0; i < people_count(); ++i) {
    if (person_code(i) == id) {
      g_person.id = id;
      g_person.name = person_text(i).substr(0, kNameMax);
      return 1;
    }
  }
  g_person.name = kUnknown;
  return 0;
}

int person_index_of_id(int id) {
  if (id == -1) return -1;
  for (int i = 0; i < people_count(); ++i)
    if (person_code(i) == id) return i;
  return -1;
}

bool person_deleted(int index) {
  if (index < 0 || index >= people_count()) return false;
  std::string text = person_text(index);
  return !text.empty() && text.find_first_not_of('*') == std::string::npos;
}

std::int32_t person_card_range(int id, std::int32_t& first, std::int32_t& last, NdxHandle* ndx) {
  first = 0;
  last = 0;
  if (ndx == nullptr || id < 0 || id > 999) return 0;
  const bool working = g_flags.signed_on != 0;
  if (working) put_text(screen_pos(24, 66), "   Working   ", 0x8F);

  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "%03d", id);
  std::int32_t count = 0;
  std::int32_t recno = 0;
  DbStatus st = ndx_seek(ndx, prefix, &recno);
  char key[128] = {};
  std::int32_t current = 0;
  if ((st == DbStatus::Ok || st == DbStatus::Greater) && ndx_current(ndx, key, &current) == DbStatus::Ok &&
      std::string_view(key, 3) == prefix) {
    // The person's first key is the current one; the last is the one
    // before the first key of a greater ID (the same three bytes with the
    // last one raised), or the last of the index.
    std::int32_t before = 0;
    if (ndx_keys_before(ndx, &before) == DbStatus::Ok) {
      char next[4] = {prefix[0], prefix[1], static_cast<char>(prefix[2] + 1), '\0'};
      st = ndx_seek(ndx, next, &current);
      std::int32_t after = 0;
      if ((st == DbStatus::Ok || st == DbStatus::Greater) && ndx_keys_before(ndx, &after) == DbStatus::Ok &&
          after > before) {
        first = before + 1;
        last = after;
      } else if (st == DbStatus::NoMoreKeys) {
        // Every key from the person's first one on: the last is the last
        // of the index, from its kept key counts; a tree they cannot be
        // read from is walked to the end and the keys counted.
        std::int32_t total = 0;
        std::int32_t rest = 0;
        if (ndx_key_count(ndx, &total) == DbStatus::Ok && total > before) {
          first = before + 1;
          last = total;
        } else if (const DbStatus again = ndx_seek(ndx, prefix, &current);
                   (again == DbStatus::Ok || again == DbStatus::Greater) &&
                   ndx_skip(ndx, 0x7FFFFFFF, &rest) == DbStatus::NoMoreKeys) {
          first = before + 1;
          last = before + 1 + rest;
        }
      }
    }
    if (first == 0) {
      show_message("CAN'T DETERMINE INDEX RECORD FINDING EMPLOYEE");
      last = 0;
    } else {
      count = last - first + 1;
    }
  }
  if (working) put_text(screen_pos(24, 66), "   Working   ", 0x11);
  return count;
}

int password_window(std::string_view person_name, std::string& out, int mode) {
  out.clear();
  if (!g_tables.passwords_on) return 1;
  SavedRect saved(kPwPos, 8, 44);
  draw_box(kPwPos, 6, 42, kAttrBright);
  put_text(screen_pos(9, 27), "HourDesk Password Window", kAttrBright);
  int pos = put_text(screen_pos(11, 20), category_name(kEmployeeList), kAttrNormal);
  pos = put_text(pos, ":", kAttrNormal);
  put_text(pos + 2, person_name, kAttrBright);
  const std::string prompt = std::string("Enter ") + (mode == kPasswordCheck ? "" : "new ") + "Password: ";
  if (mode == kPasswordCheck) put_text(screen_pos(14, 20), "(Press F3 to change your password)", kAttrNormal);

  std::string first;
  std::string confirm;
  int result = 1;
  for (;;) {
    int key = read_password(kPwPromptPos, prompt, first);
    if (key == kKeyEsc) {
      first.clear();
      return 0;
    }
    if (mode == kPasswordCheck) {
      result = key == kKeyF3 ? -1 : 1;
      break;
    }
    key = read_password(kPwConfirmPos, "Confirm Password:   ", confirm);
    if (key == kKeyEsc) {
      // Cancels like Esc at the first entry: the old password stays.
      first.clear();
      confirm.clear();
      return 0;
    }
    if (trim(first).empty() || first == trim(confirm)) break;
    show_message("Password not confirmed, please re-enter");
    blank_field(kPwConfirmPos, 34, kAttrNormal);
    first.clear();
    confirm.clear();
  }
  out = trim(first);
  first.clear();
  confirm.clear();
  return result;
}

bool may_see_cards_of(int person_id) { return g_person.admin_rights || person_id == g_person.id; }

bool may_see_all_cards() { return g_person.admin_rights != 0; }

bool may_change_setup() { return !g_tables.passwords_on || g_person.admin_rights; }

bool cards_need_administrator_password(int person_id, int last_id) {
  return g_tables.passwords_on && (person_id == kEveryone || person_id != last_id);
}

int check_password(int index, std::string_view typed) {
  if (index >= 0 && index < people_count() && ieq(typed, g_tables.passwords[static_cast<std::size_t>(index)])) {
    g_person.admin_rights = index == g_tables.admin_index ? 1 : 0;
    return 1;
  }
  show_message("Invalid Password, please re-enter");
  return 0;
}

int name_command() {
  if (!g_person.hooks.list_window) return 0;
  for (;;) {
    int id = g_person.hooks.list_window(kEmployeeList, 0);
    if (id == -1) return 0;
    int index = person_index_of_id(id);
    if (index < 0 || person_deleted(index)) {
      ring_bell();
      continue;
    }
    std::string name = person_text(index);
    int accepted = 1;
    if (g_tables.passwords_on) {
      accepted = 0;
      bool back_to_list = false;
      for (int attempt = 0; attempt < 3 && !accepted; ++attempt) {
        std::string typed;
        int r = password_window(name, typed, kPasswordCheck);
        if (r == 0) {
          back_to_list = true;
          break;
        }
        if (check_password(index, typed)) accepted = r;
      }
      if (back_to_list) continue;
      if (!accepted) return 0;
      if (accepted == -1) {
        std::string fresh;
        if (password_window(name, fresh, kPasswordNew) != 0) {
          g_tables.passwords[static_cast<std::size_t>(index)] = fresh;
          save_tables();
        }
      }
    }
    select_person_by_id(id);
    compute_current_range();
    return 1;
  }
}

int sign_on() {
  show_cursor();
  if (!g_tables.passwords_on) {
    read_last_person();
    g_person.admin_rights = 1;
  } else if (!name_command()) {
    return 0;
  }
  g_flags.signed_on = 1;
  blank_field(screen_pos(24, 0), 80, kAttrNormal);
  hide_cursor();
  return 1;
}

int enter_new_id(int pos, int cols, std::uint8_t attr, std::string_view person_name, int& id, std::string& password) {
  for (;;) {
    blank_field(pos, cols, attr);
    set_cursor(put_text_cursor(pos, " Enter new ID number (1-999): ", attr));
    std::string digits;
    if (edit_digits(digits, 4, kAttrMessage) == kKeyEsc) return 0;
    trim(digits);
    int value = digits.empty() ? 0 : std::atoi(digits.c_str());
    if (value < 1 || value > 999) {
      show_message("ID MUST BE NUMERIC (1-999)");
      continue;
    }
    int used = person_index_of_id(value);
    if (used >= 0) {
      show_message(format_text("ID# %d ALREADY IN USE BY '%s'", value, person_text(used).c_str()));
      continue;
    }
    id = value;
    password.clear();
    // Esc at the password window leaves the new person without a password.
    password_window(person_name, password, kPasswordNewPerson);
    return 1;
  }
}

int check_import_person(std::string_view line, std::string& id_text) {
  auto blank = line.find(' ');
  if (blank == std::string_view::npos) return 0;
  std::string_view rest = line.substr(blank + 1);
  auto eq = rest.find('=');
  if (eq == std::string_view::npos) return 0;
  id_text = std::string(rest.substr(0, eq));
  zero_pad(id_text, 3);
  std::string name(rest.substr(eq + 1, kNameMax));

  // An ID of more than 3 digits (or not a number) is in no list.
  int index = -1;
  if (id_text.size() == 3 && std::all_of(id_text.begin(), id_text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int id = std::atoi(id_text.c_str());
    index = person_index_of_id(id);
    if (index >= 0) select_person_by_id(id);
  }
  const std::string rule(79, static_cast<char>(0xCD));
  if (index >= 0) {
    std::string local = person_text(index);
    if (ieq(local, name)) return 1;
    console_printf("\n\n%s", rule.c_str());
    console_printf("\n          WARNING: ID# %s (FOR %s) IS ALREADY ASSIGNED TO '%s'!", id_text.c_str(), name.c_str(),
                   local.c_str());
    console_write("\n   EITHER THE LOCAL SYSTEM OR THE EXPORTER'S SYSTEM SHOULD BE CORRECTED");
    console_printf("\n%s", rule.c_str());
    console_write("\n\nPlease use the SETUP Utility to add or change Employees");
    return 0;
  }
  console_printf("\n\n%s", rule.c_str());
  console_printf("\n        WARNING: ID# %s (FOR %s) IS NOT IN THE LOCAL ID FILE!", id_text.c_str(), name.c_str());
  console_printf("\n%s", rule.c_str());
  console_write("\n\nPlease use the SETUP Utility to add Employees");
  return 0;
}

std::string last_person_file_name() { return g_settings.data_dir + kLastPersonFile; }

void read_last_person() {
  // A FIFO, a device or a symlink under the name counts as no file.
  std::string text;
  const bool have = read_regular_file(find_existing(g_settings.data_dir + kLastPersonFile), &text, Links::Refuse) ==
                        RegularRead::Ok &&
                    text.size() >= 2;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // An ID that names nobody in the list (a file from another folder, a
  // damaged one) is taken like a missing file: cards must not be written
  // under it.
  if (have) {
    const int id = static_cast<std::int16_t>(get_u16(bytes));
    if (id > 0 && select_person_by_id(id)) {
      g_person.id = id;
      return;
    }
  }
  Timecard card;
  int id = tc_read_into_slot(1, card) ? card.employee : 0;
  if (id == 0) id = 1;
  g_person.id = id;
  // A fallback that names nobody in the list would leave a person without
  // a name or cards: take the list's first employee then.
  if (!select_person_by_id(id) && people_count() > 0) select_person_by_id(person_code(0));
}

void write_last_person() {
  if (g_person.id <= 0 || people_count() < 2) return;
  std::uint8_t bytes[2];
  put_u16(bytes, static_cast<std::uint16_t>(g_person.id));
  static_cast<void>(replace_file(path_for_write(g_settings.data_dir + kLastPersonFile),
                                 std::string_view(reinterpret_cast<const char*>(bytes), 2)));
}

void remember_person() {
  g_person.remembered_id = g_person.id;
  g_person.remembered_name = g_person.name;
}

void restore_person() {
  g_person.id = g_person.remembered_id;
  g_person.name = g_person.remembered_name;
}
