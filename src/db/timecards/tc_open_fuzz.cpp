// Start-up over a timecard table from outside: the input is HOURDESK.DAT
// in an otherwise empty data folder, so start-up finds the indexes and the
// notes file missing, rebuilds the indexes from the table's records and
// reserves note blocks above the highest reference, then loads a stack. A
// first byte of 'R' instead feeds the rest to the record parser and checks
// that composing the card again gives a 35-byte record that parses back to
// the same values when they are in range.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/timecards/tc.h"
#include "platform/flags.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace {

std::string g_dir;

void check_record(std::string_view text) {
  Timecard card;
  tc_parse_record(text, 1, false, card);
  std::string again = tc_record_text(card);
  if (again.size() != kTcRecordText) std::abort();
  Timecard back;
  tc_parse_record(again, 1, false, back);
  // A full record of values in range must survive composing and parsing.
  bool in_range = text.size() >= kTcRecordText && card.employee >= 0 && card.employee <= 999 && card.client >= 0 &&
                  card.client <= 999 && card.project >= 0 && card.project <= 999 && card.task >= 0 &&
                  card.task <= 999 && card.minutes >= 0 && card.minutes <= 9999 &&
                  (card.export_flag == 0 || card.export_flag == 1);
  if (in_range && (back.employee != card.employee || back.client != card.client || back.project != card.project ||
                   back.task != card.task || back.minutes != card.minutes || back.export_flag != card.export_flag ||
                   back.memo != card.memo))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/tc-open-fuzz-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  g_dir = tmpl;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0 && data[0] == 'R') {
    check_record(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
  }
  reset_engine();
  reset_tc_database();
  reset_flags();
  reset_settings();
  std::filesystem::remove_all(g_dir);
  std::filesystem::create_directory(g_dir);
  g_settings.data_dir = g_dir + "/";
  if (FILE* f = std::fopen((g_dir + "/HOURDESK.DAT").c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  g_tcdb.hooks = TcHooks{};
  g_tcdb.hooks.ask_yes_no = [] { return int{'Y'}; };
  if (tc_open_database()) {
    for (int employee : {0, 1, 7})
      static_cast<void>(tc_load_stack(g_tcdb.tc_table, tc_current_index(), 1, 100, employee));
    static_cast<void>(tc_commit_save());
  }
  static_cast<void>(tc_close_database());
  return 0;
}
