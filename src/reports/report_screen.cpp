// The REPORT SCREEN and the run of a report from it.
#include "reports/report_screen.h"

#include <cstdio>
#include <string_view>

#include "dates/dates.h"
#include "db/timecards/tc.h"
#include "platform/flags.h"
#include "reports/report_pipeline.h"
#include "reports/report_selection.h"
#include "screen/console.h"
#include "screen/menu.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "screen/window.h"
#include "timecards/date_entry.h"
#include "timecards/tables.h"

// Runs the report form and the loop that turns its answers into reports. run_reports draws the
// screen, and report_form then edits the fields of g_report_screen until a key leaves it. F2 has
// the dates checked and the fields copied into the criteria, which run_one_report takes through
// scan, summary index and output. Unless that ends the function, the loop redraws the form.
// reset_report_screen must have run first, since it sets the field positions, and
// make_category_prompts must precede each drawing, because the subtotal options are built from its
// prompts.
ReportScreenState g_report_screen;

namespace {

constexpr std::uint8_t kFieldAttr = 0x4F;
constexpr std::uint8_t kBarSelected = 0x79;
constexpr std::uint8_t kBarHot = 0x0F;
constexpr int kBarGap = 2;
// Field numbers index g_report_screen.fields, and their order matters: range tests such as field
// >= kPercentsField decide which options a field gets.
constexpr int kFirstLevelField = 2;
constexpr int kTimesField = 7;
constexpr int kPercentsField = 8;
constexpr int kNotesField = 9;

// The '@' stands before an item's hot letter and is not shown. The positions carry meaning:
// store_criteria uses the time index plus 1 and takes index 0 of kYesNo as yes.
const std::string_view kTimeOptions[] = {"@hh:mm", "hh.@dd", "@mins"};
const std::string_view kYesNo[] = {"@Yes", "@No"};

// The subtotal options: "@Date" and the "@" + category prompts.
std::array<std::string, 5> g_level_options;
// Views into g_level_options, so both arrays must be refreshed together: assigning a new string
// can move its characters and leave an old view dangling.
std::array<std::string_view, 5> g_level_views;

void build_level_options() {
  g_level_options[0] = "@Date";
  g_level_options[1] = g_tables.category_prompts[kEmployeeList];
  g_level_options[2] = g_tables.category_prompts[kClientList];
  g_level_options[3] = g_tables.category_prompts[kProjectList];
  g_level_options[4] = g_tables.category_prompts[kTaskList];
  for (std::size_t i = 0; i < g_level_options.size(); ++i) {
    if (g_level_options[i].empty()) g_level_options[i] = "@?";
    g_level_views[i] = g_level_options[i];
  }
}

// Date fields would fall through to the subtotal options, so callers check is_choice_field first.
MenuItems field_options(int field) {
  if (field == kTimesField) return kTimeOptions;
  if (field >= kPercentsField) return kYesNo;
  return g_level_views;
}

bool is_choice_field(int field) { return field >= kFirstLevelField; }

// "  Commands:   " then each "KEY-text" with the key bright.
void draw_command_list(int pos, std::string_view lead, std::initializer_list<std::string_view> commands) {
  pos = put_text(pos, lead, kAttrBright);
  for (std::string_view c : commands) {
    // Splits at the first dash, which is drawn with the text after it: "F1-Help  " gives a bright
    // "F1" and a normal "-Help  ". Without a dash the whole entry is bright.
    const std::size_t dash = c.find('-');
    pos = put_text(pos, c.substr(0, dash), kAttrBright);
    if (dash != std::string_view::npos) pos = put_text(pos, c.substr(dash), kAttrNormal);
  }
}

std::string box_row(std::string_view text) {
  std::string row(text);
  // The frame's left edge is column 5 and its line is 68 wide, so the right edge falls on 5 + 1 +
  // 68 = 74. Longer text would be cut here.
  row.resize(74, ' ');
  row += '\xB3';
  return row;
}

void draw_template() {
  const std::string line(68, '\xC4');
  const std::string doubled(68, '\xCD');
  // The row numbers are repeated in reset_report_screen (dates on 7 and 8, subtotals on 10 to 14,
  // display options on 17 to 19), so a row added or moved here must be moved there too.
  const std::string rows[21] = {
      "     REPORT SCREEN",
      "",
      "     ENTER REPORTING OPTIONS IN THE FIELDS BELOW:",
      "",
      "     \xDA" + line + "\xBF",
      box_row("     \xB3 SELECTION CRITERIA:"),
      box_row("     \xB3     FIELDS   :             Press F3 to limit activity selections"),
      box_row("     \xB3     FROM-DATE:             Leave blank to start with 1st timecard"),
      box_row("     \xB3     TO-DATE  :             Leave blank to stop with last timecard"),
      "     \xC6" + doubled + "\xB5",
      box_row("     \xB3 SUBTOTAL :"),
      box_row("     \xB3     and  :"),
      box_row("     \xB3     and  :               Use \x1B \x1A to select from the above list"),
      box_row("     \xB3     and  :               or press SPACEBAR to erase an entry"),
      box_row("     \xB3     and  :"),
      "     \xC6" + doubled + "\xB5",
      box_row("     \xB3 DISPLAY OPTIONS:"),
      box_row("     \xB3   Show times as :"),
      box_row("     \xB3   Show percents :"),
      box_row("     \xB3   Show notes    :"),
      "     \xC0" + line + "\xD9",
  };
  // All 25 rows are written at full width, so the blank ones below the frame also wipe old
  // messages and the previous screen.
  for (int r = 0; r < 25; ++r) {
    std::string text = r < 21 ? rows[r] : std::string();
    text.resize(80, ' ');
    put_text(screen_pos(r, 0), text, kAttrTemplate);
  }
}

void draw_choice_bar(int field) {
  const ReportField& f = g_report_screen.fields[static_cast<std::size_t>(field)];
  draw_menu_bar(f.choice_pos, 0, f.choice, field_options(field), {}, kBarSelected, kAttrNormal, kBarHot, kBarGap);
}

// The texts of both dates checked again: false (message shown, the
// current field on the bad date) when one is not a date.
bool dates_valid() {
  for (int field = 0; field < 2; ++field) {
    ReportField& f = g_report_screen.fields[static_cast<std::size_t>(field)];
    // Works on a copy, so a rejected date stays in the field as typed and can be corrected. FROM
    // is checked first and gets the cursor when both are bad.
    std::string text = f.text;
    trim(text);
    if (text.empty()) {
      f.text.clear();
      continue;
    }
    std::optional<std::string> date = check_date_entry(text);
    if (!date) {
      show_message("Invalid date entered.  Must be in MM/DD/YY format.");
      g_report_screen.current = field;
      return false;
    }
    f.text = *date;
  }
  return true;
}

void store_criteria() {
  ReportCriteria& c = g_report_screen.criteria;
  const auto& f = g_report_screen.fields;
  c.from_text = f[0].text;
  c.to_text = f[1].text;
  c.levels.clear();
  // Unused subtotals are skipped and the rest close up in order: choices -1, -1, 2, -1, 0 become
  // levels {2, 0}. The stored numbers are indexes into g_level_options, so its order must not
  // change.
  for (int field = kFirstLevelField; field < kTimesField; ++field)
    if (f[static_cast<std::size_t>(field)].choice >= 0) c.levels.push_back(f[static_cast<std::size_t>(field)].choice);
  c.time_format = f[kTimesField].choice + 1;
  // Only index 0 is yes; both "@No" (1) and no choice (-1) give false.
  c.show_percents = f[kPercentsField].choice == 0;
  c.show_notes = f[kNotesField].choice == 0;
  c.selection = report_selection_from_marks();
  c.work_dir.clear();
}

// The screen's side of the pipeline: progress on row 23, Esc, traces on
// the console, errors on the message line with a key wait.
struct ScanScreen {
  int count_pos = 0;
  ReportHooks hooks;

  // The hooks capture this, so the object must stay in place while they are in use; a copy's hooks
  // would still point at the first one. run_one_report keeps it as a local through both index
  // steps.
  ScanScreen() {
    const bool tracing = g_flags.selection_trace != 0;
    if (tracing) hooks.trace = [](std::string_view text) { console_write(text); };
    if (g_flags.diagnostic_mode) hooks.key_trace = [](std::string_view text) { console_write(text); };
    hooks.scan_started = [this, tracing] {
      hide_cursor();
      if (!tracing) count_pos = put_text_cursor(screen_pos(23, 6), "  Selecting/Sorting Records ", kAttrTemplate);
    };
    hooks.progress = [this, tracing](std::int64_t kept) {
      // Returns to the spot just after the "Selecting/Sorting" text, so each count overwrites the
      // last. While tracing there is no such spot, and the count goes wherever the console output
      // stands.
      if (!tracing) set_cursor(count_pos);
      console_printf("%5ld", static_cast<long>(kept));
    };
    // Never waits for a key. It discards waiting keys up to and including the first Esc; those
    // typed after it stay queued and can answer the next key wait.
    hooks.stop_requested = [] {
      while (key_waiting())
        if (read_key() == kKeyEsc) return true;
      return false;
    };
    if (tracing) hooks.scan_finished = [] { (void)read_key(); };
    hooks.error = [](std::string_view message) {
      show_error(message);
      (void)read_key();
    };
  }
};

void show_and_wait(std::string_view message) {
  show_message(message);
  (void)read_key();
}

// One report of the stored criteria: false when Reports ends (suspended,
// nothing in range, an index that cannot be made).
bool run_one_report(int& result) {
  const ReportCriteria& c = g_report_screen.criteria;
  ReportWorkFiles files(c.work_dir);
  ScanScreen screen;
  if (g_flags.selection_trace) clear_screen();
  switch (select_and_sort(c, files, screen.hooks)) {
    case ReportScan::Stopped:
      files.remove();
      show_and_wait("PROCESS SUSPENDED");
      result = 0;
      return false;
    case ReportScan::NothingInRange:
      show_and_wait("NO TIMECARDS FOUND IN DATE RANGE. USE INFO/ID UTILITY FOR TIMECARD DATE SUMMARY");
      if (g_flags.diagnostic_mode) {
        clear_screen();
        console_printf("DATE RANGE: %s to %s", c.from_text.c_str(), c.to_text.c_str());
        (void)read_key();
      }
      result = 0;
      return false;
    case ReportScan::Failed: result = 0; return false;
    case ReportScan::Abandoned: return true;
    case ReportScan::Done: break;
  }
  if (!build_summary_index(c, files, screen.hooks)) {
    // A key that could not be added abandons the report with its own
    // message alone; the other failures are followed by this one.
    if (!files.summary_key_failed) show_and_wait("ERROR GENERATING REPORT INDEX2");
    return true;
  }
  if (g_flags.diagnostic_mode) {
    // The diagnostic stop: both indexes stay for inspection and the
    // program ends through its orderly shutdown.
    files.keep();
    // The hook need not return, so keep() has to come before it. With no hook set, the user simply
    // lands back on the form.
    if (g_tcdb.hooks.fatal_exit) g_tcdb.hooks.fatal_exit(0);
    return true;
  }
  report_output(c, files);
  return true;
}

}  // namespace

void reset_report_screen() {
  ReportScreenState& s = g_report_screen;
  s = ReportScreenState{};
  auto& f = s.fields;
  f[0].value_pos = screen_pos(7, 22);
  f[1].value_pos = screen_pos(8, 22);
  for (int i = 0; i < 5; ++i) {
    ReportField& level = f[static_cast<std::size_t>(kFirstLevelField + i)];
    level.value_pos = screen_pos(10 + i, 18);
    // The five subtotals share one choice bar on row 10, while each shows its value on its own
    // row.
    level.choice_pos = screen_pos(10, 30);
  }
  for (int i = 0; i < 3; ++i) {
    ReportField& option = f[static_cast<std::size_t>(kTimesField + i)];
    option.value_pos = screen_pos(17 + i, 25);
    option.choice_pos = screen_pos(17 + i, 39);
    // Option 1 is hh.dd for the times and No for percents and notes.
    option.choice = 1;
  }
  for (int i = kFirstLevelField; i < kReportFieldCount; ++i) f[static_cast<std::size_t>(i)].width = 10;
}

// Shows the option without its '@', in capitals (ASCII letters only) and fitted to the field
// width: "hh.@dd" appears as "HH.DD" plus five spaces. A missing or out-of-range choice shows as
// blanks. The cursor is left at the start of the field.
void show_report_field(int field) {
  const ReportField& f = g_report_screen.fields[static_cast<std::size_t>(field)];
  std::string text;
  if (!is_choice_field(field)) {
    text = f.text;
  } else if (f.choice >= 0) {
    MenuItems options = field_options(field);
    if (f.choice < static_cast<int>(options.size())) {
      for (char ch : options[static_cast<std::size_t>(f.choice)])
        if (ch != '@') text += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    }
  }
  pad_spaces(text, f.width);
  put_text(f.value_pos, text, kFieldAttr);
  set_cursor(f.value_pos);
}

void draw_report_screen() {
  hide_cursor();
  build_level_options();
  draw_template();
  draw_command_list(screen_pos(21, 6),
                    "  Commands:   ", {"F1-Help  ", "F2-Proceed       ", "F3-Select       ", "ESC-Cancel  "});
  put_text(screen_pos(6, 22), all_selected() ? "ALL  " : "SOME ", kFieldAttr);
  for (int field = 0; field < kReportFieldCount; ++field) {
    ReportField& f = g_report_screen.fields[static_cast<std::size_t>(field)];
    // Every full redraw forgets the subtotals, so they are lost after F1, F3 or a report, while
    // dates and display options survive. The stored criteria keep their own copy.
    if (field >= kFirstLevelField && field < kTimesField) f.choice = -1;
    if (is_choice_field(field)) draw_choice_bar(field);
    show_report_field(field);
  }
  show_cursor();
}

int report_form() {
  ReportScreenState& s = g_report_screen;
  // Every visit of the form (on entry, after the SELECT SCREEN, after a
  // report) starts on FROM-DATE.
  s.current = 0;
  for (;;) {
    const int field = s.current;
    ReportField& f = s.fields[static_cast<std::size_t>(field)];
    show_report_field(field);
    int key;
    if (!is_choice_field(field)) {
      std::string buf = f.text;
      pad_spaces(buf, f.width);
      key = enter_date(buf, true);
      f.text = trim(buf);
    } else {
      key = menu_bar(f.choice_pos, 0, f.choice, field_options(field), {}, kBarSelected, kAttrNormal, kBarHot, kBarGap,
                     field < kTimesField ? 2 : 1);
      // menu_bar has changed f.choice in place, so the bar and the value are brought up to date
      // before the key is acted on.
      draw_choice_bar(field);
      show_report_field(field);
    }
    switch (key) {
      case kKeyTab:
      case kKeyEnter:
      case kKeyDown: s.current = (field + 1) % kReportFieldCount; break;
      case kKeyShiftTab:
      // Adding the field count before subtracting keeps the remainder from going negative: from
      // field 0, (0 + 10 - 1) % 10 is 9, the last field.
      case kKeyUp: s.current = (field + kReportFieldCount - 1) % kReportFieldCount; break;
      case kKeyEsc:
      case kKeyF10: return -1;
      case kKeyF1:
        hide_cursor();
        if (g_screen.help_hook) g_screen.help_hook("RPT");
        // Help may have drawn over the form, so it is rebuilt in full, and editing goes on at
        // TO-DATE.
        make_category_prompts();
        draw_report_screen();
        s.current = 1;
        break;
      case kKeyF3: selection_screen(); return 0;
      case kKeyF2:
        // This leaves only the switch; the loop then reopens the field that dates_valid made
        // current.
        if (!dates_valid()) break;
        store_criteria();
        return 1;
      default: break;
    }
  }
}

int run_reports() {
  if (tc_record_count(g_tcdb.tc_table) <= 0) {
    show_notice("NO TIMECARDS ON FILE - NOTHING TO REPORT ON");
    (void)read_key();
    return 1;
  }
  // Done once per call and outside the loop, so marks changed on the SELECT SCREEN hold for the
  // following reports until the user leaves.
  select_all_lists();
  int result = 1;
  for (;;) {
    make_category_prompts();
    draw_report_screen();
    const int r = report_form();
    if (r == 0) continue;
    if (r < 0) return 1;
    if (!run_one_report(result)) return result;
  }
}
