// The first-use dialog of the tables file and the diagnostic listing: the
// parts of the tables that talk to the user.
#include "platform/paths.h"
#include "platform/settings.h"
#include "screen/console.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "timecards/tables.h"

namespace {
constexpr std::uint8_t kSetupAttr = 0x17;
constexpr std::array<const char*, kListCount> kNames = {"Clients", "Projects", "Tasks", "Employees"};
}  // namespace

TablesStatus create_tables() {
  console_write("\n\nNo HOURDESK Table File was found.  This file contains lists of all the");
  console_write("\nEmployees, Clients, Projects, and Tasks for the timekeeping system.");
  console_write("\n\nDo you want to create a new Table File now? (Y/N) ");
  if (ask_yes_no() == 'N') return TablesStatus::Declined;
  // Better to hear of a folder that cannot take the file before the lists
  // are typed than after.
  if (!system_folder_takes_files()) {
    g_tables.last_error = "\nUNABLE TO CREATE TABLES FILE IN " + folder_for_message(g_settings.system_dir);
    return TablesStatus::OpenFailed;
  }
  // The list window's saves hold off until the database exists.
  g_tables.first_use_pending = true;

  for (std::size_t i = 0; i < kListCount; ++i) g_tables.category_names[i] = kNames[i];
  make_category_prompts();
  clear_screen_attr(kSetupAttr);
  put_text(screen_pos(0, 0), "HOURDESK SETUP WINDOW v2.0", kSetupAttr);
  put_text(screen_pos(20, 12), "  Add new list items, then press ENTER to proceed to next list  ", kAttrBright);
  SavedRect lists_area(screen_pos(3, 0), 16, 80);
  if (g_tables.hooks.reset_list_labels) g_tables.hooks.reset_list_labels();
  clear_passwords();

  // Every list gets at least one entry: an empty list opens again.
  for (int list = 0; list < kListCount; ++list) {
    do {
      clear_list(list);
      if (!g_tables.hooks.maintain_list) {
        g_tables.first_use_pending = false;
        g_tables.last_error = "\nERROR OPENING TABLES FILE " + tables_file_name();
        return TablesStatus::OpenFailed;
      }
      g_tables.hooks.maintain_list(list);
      lists_area.restore();
    } while (list_count(list) == 0);
  }
  return TablesStatus::Ok;
}

void list_tables() { console_write(tables_listing()); }
