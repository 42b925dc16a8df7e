/*
 * Writes two console listings straight from the open database and the file system: file sizes with
 * record counts, and card totals per employee. info_report clears the screen, prints the title and
 * hands over to one of them. The file listing adds up sizes in a shared total as its rows are
 * printed; the staff listing walks the date index once and prints a row whenever the employee
 * changes. Both read g_tcdb.
 */
#include "utilities/info.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "dates/dates.h"
#include "db/timecards/tc.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "screen/console.h"
#include "screen/screen.h"
#include "timecards/person.h"
#include "timecards/tables.h"

namespace {

// Set to zero by files_listing, raised by each file_row and printed last, so a second report does
// not carry over the first one's sum.
long s_total_bytes = 0;

// One line of the FILES listing; count < 0: none.
void file_row(const std::string& directory, const char* name, long count) {
  const std::string host = find_existing(directory + name);
  std::string date, time;
  struct stat st {};
  // Both calls must succeed; otherwise the row shows dashes and adds 0 bytes to the total.
  const bool found = file_date_time(host, date, time) && ::stat(host.c_str(), &st) == 0;
  const long size = found ? static_cast<long>(st.st_size) : 0;
  // A file that is not there shows dashes for its date and time.
  const std::string shown_date = found ? short_to_display_date(date) : "--/--/--";
  const std::string shown_time = found ? format_clock(time, 8, ':') : "--:--:--";
  // Both formats put the date in column 22, so rows without a count still line up.
  if (count >= 0)
    console_printf("\n%-12s %6ld   %s  %s %8ld", name, count, shown_date.c_str(), shown_time.c_str(), size);
  else
    console_printf("\n%-12s          %s  %s %8ld", name, shown_date.c_str(), shown_time.c_str(), size);
  s_total_bytes += size;
}

void files_listing() {
  s_total_bytes = 0;
  console_write("\n" + std::string(49, '\xCD'));
  console_write("\nFILENAME      RECORD  LAST-FILE-UPDATE      BYTE");
  console_write("\n              COUNT   DATE      TIME        COUNT");
  console_write("\n" + std::string(49, '\xC4'));
  file_row(g_settings.data_dir, kTcTableFile, tc_record_count(g_tcdb.tc_table));
  // An index that is not open is listed with 0 keys.
  for (const IndexSlot& slot : g_tcdb.index_slots)
    file_row(g_settings.data_dir, slot.file_name, slot.handle ? tc_index_key_count(slot.handle) : 0);
  file_row(g_settings.data_dir, kTcNotesFile, -1);
  file_row(g_settings.system_dir, "HOURDESK.TBL", -1);
  for (int list = 0; list < kListCount; ++list)
    console_printf("\n  %-10s %6ld", category_name(list).c_str(), static_cast<long>(list_count(list)));
  console_write("\n                                          -------");
  console_printf("\n                                TOTAL ==> %7ld", s_total_bytes);
}

void people_row(int id, long count, long erased, const std::string& first, const std::string& last) {
  select_person_by_id(id);
  const std::string name = person_index_of_id(id) >= 0 ? g_person.name : "<unknown>";
  console_printf("\n%3d %-15s  %5ld    %5ld    %s  %s", id, name.c_str(), count, erased,
                 stored_to_display_date(first).c_str(), stored_to_display_date(last).c_str());
}

void people_listing() {
  console_write("\n" + std::string(57, '\xCD'));
  console_write("\n                      CARD   'ERASED'    1ST       LAST");
  console_write("\nID# NAME------------- COUNT   CARDS      CARD      CARD");
  console_write("\n" + std::string(57, '\xC4'));
  NdxHandle* ndx = g_tcdb.index_slots[kIndexDate].handle;
  // Without a usable date index the report ends after its headings.
  if (!ndx || ndx_rewind(ndx) != DbStatus::Ok) return;
  long total = 0, total_erased = 0, count = 0, erased = 0;
  int employee = -1;
  std::string first, last;
  std::string key;
  // A reference, so every tc_next_into_slot0 shows through it; the dates are copied out before the
  // next card overwrites them.
  Timecard& card = g_stack.slots[0];
  while (tc_next_into_slot0(ndx, key)) {
    // This relies on an employee's cards being adjacent in the index. Cards 7, 7, 8 print the row
    // for 7 when 8 arrives; the starting -1 prints nothing.
    if (card.employee != employee) {
      if (employee >= 0) people_row(employee, count, erased, first, last);
      employee = card.employee;
      first = card.date;
      count = erased = 0;
    }
    last = card.date;
    ++count;
    ++total;
    if (card.erased) {
      ++erased;
      ++total_erased;
    }
  }
  if (total == 0) return;
  // No later card follows the last employee to trigger the row, so it is written here.
  people_row(employee, count, erased, first, last);
  console_write("\n                    ------   ------");
  console_printf("\n    TOTAL ==>       %6ld   %6ld", total, total_erased);
}

}  // namespace

bool file_date_time(const std::string& host_path, std::string& date, std::string& time) {
  struct stat st {};
  if (::stat(host_path.c_str(), &st) != 0) return false;
  std::tm tm{};
  const std::time_t t = st.st_mtime;
  if (!localtime_r(&t, &tm)) return false;
  char d[32], c[32];
  // tm_year counts from 1900 and tm_mon from 0: 126, 11, 20 gives "261220".
  std::snprintf(d, sizeof d, "%02d%02d%02d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday);
  std::snprintf(c, sizeof c, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  date = d;
  time = c;
  return true;
}

void info_report(int kind) {
  clear_screen();
  console_write("HOURDESK DATABASE - ");
  if (kind == kInfoFiles) {
    console_write("FILE REPORT");
    files_listing();
  } else {
    console_write("STAFF REPORT");
    people_listing();
  }
}
