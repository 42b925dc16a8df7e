// The REPORT DESTINATION SELECTION SCREEN and the three destinations.

#include <string>

#include "platform/paths.h"
#include "platform/settings.h"
#include "reports/report_pipeline.h"
#include "reports/report_screen.h"
#include "reports/report_writer.h"
#include "screen/console.h"
#include "screen/field.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "screen/window.h"
#include "timecards/own_files.h"

namespace {

constexpr std::uint8_t kChoiceAttr = 0x4F;
constexpr std::uint8_t kTextAttr = 0x1E;
constexpr int kNameWidth = 35;

enum Destination : int { kToScreen = 1, kToPrinter = 2, kToDisk = 3 };

// The screen: pages of 21 lines through the console, "Press C to
// continue or Q to quit" between them.
class ScreenDevice : public ReportDevice {
 public:
  int lines_per_page() const override { return kScreenPageLines; }
  bool write(std::string_view bytes) override {
    console_write(bytes);
    return true;
  }
  PageTurn turn_page(bool first) override {
    if (first) {
      clear_screen();
      return PageTurn::NewPage;
    }
    console_write("\n\n");
    put_text_cursor(get_cursor() + 4, "Press C to continue or Q to quit", kChoiceAttr);
    const int key = read_key();
    if (key == 'Q' || key == 'q') return PageTurn::Quit;
    blank_field(get_cursor() / 160 * 160, 80, kAttrNormal);
    cursor_up();
    cursor_up();
    return PageTurn::Continue;
  }
  bool form_feed_at_end() const override { return false; }
  bool finish() override { return true; }
};

// At a printer page break: the Retry question while the printer is not
// ready; false when the user answers N.
bool printer_page_ready() {
  while (!printer_status()) {
    put_text_cursor(screen_pos(13, 16), "Your printer is offline or otherwise not ready.  Retry? (Y/N)", kAttrBright);
    if (ask_yes_no() != 'Y') return false;
  }
  return true;
}

void draw_destination_screen() {
  clear_screen();
  put_text(screen_pos(0, 0), "     OUTPUT SCREEN 1.0      Today is                                            ",
           kAttrTemplate);
  draw_box(screen_pos(1, 0), 22, 78, kAttrBright);
  put_text(screen_pos(4, 22), "REPORT DESTINATION SELECTION SCREEN", 0x0E);
  draw_box(screen_pos(6, 14), 9, 50, kAttrTemplate);
  put_text(screen_pos(8, 21), "Press   S  - send report to  Screen", kTextAttr);
  put_text(screen_pos(10, 21), "        P  - send report to  Printer", kTextAttr);
  put_text(screen_pos(12, 21), "        D  - send report to  Disk File", kTextAttr);
  int pos = put_text(screen_pos(18, 21), "Commands:   ", kAttrBright);
  for (std::string_view c : {"F1-Help        ", "ESC-Return      "}) {
    const std::size_t dash = c.find('-');
    pos = put_text(pos, c.substr(0, dash), kAttrBright);
    pos = put_text(pos, c.substr(dash), kAttrNormal);
  }
  put_text_cursor(screen_pos(14, 21), "Enter your choice: ", kTextAttr);
}

// The destination letter, or 0 for Esc.
int choose_destination() {
  std::string choice = "S ";
  const int at = get_cursor();
  for (;;) {
    set_cursor(at);
    const int key = pick_char("SsPpDd", choice, kChoiceAttr);
    if (key == kKeyEsc) return 0;
    if (key == kKeyF1 && g_screen.help_hook) {
      g_screen.help_hook("RPT");
      draw_destination_screen();
    }
    if (key != kKeyEnter) continue;
    const char c = static_cast<char>(choice[0] & ~0x20);
    if (c == 'S') return kToScreen;
    if (c == 'P') return kToPrinter;
    if (c == 'D') return kToDisk;
  }
}

// The report file's name, asked in the notice box: false when the user
// gave up (Esc, N to overwriting) or the file cannot be opened.
// The name starts empty: the preset folder would be the current one, where
// a bare name lands anyway, and a long folder would leave no room to type.
// The typed name (CP437 on the page) names the host file in UTF-8.
bool open_disk_file(FileDevice& file) {
  show_cursor();
  std::string typed;
  show_notice("Enter filename to write report to:@");
  const int at = get_cursor();
  int key;
  do {
    set_cursor(at);
    std::string t = typed;
    key = edit_field(typed, kNameWidth, kChoiceAttr, {kKeyEnter}, kFieldFileName, static_cast<int>(trim(t).size()),
                     false, false);
  } while (key != kKeyEnter && key != kKeyEsc);
  if (key == kKeyEsc) return false;
  trim(typed);
  const std::string name = path_from_screen(typed);
  bool own = !name.empty() && names_own_file(path_for_write(name));
  if (!own && !name.empty() && file_exists(find_existing(name))) {
    put_text_cursor(screen_pos(13, 16), "File already exists.  Overwrite it? (Y/N) ", kAttrBright);
    if (ask_yes_no() != 'Y') return false;
  }
  if (own || name.empty() || !file.open(path_for_write(name), &own)) {
    show_message(own ? std::string(kOwnFileRefusal) + ". Press any key to continue"
                     : "ERROR OPENING DISK FILE. Press any key to continue");
    (void)read_key();
    hide_cursor();
    return false;
  }
  hide_cursor();
  return true;
}

// "ERROR PRINTING REPORT" with the spooler's reason when it gave one, on
// the message line (cut to fit) and in full on the console above it.
void show_printing_error(const PrinterDevice& printer) {
  const std::string& why = printer.failure();
  if (why.empty()) {
    show_message("ERROR PRINTING REPORT. Press any key to continue");
    return;
  }
  console_write("\nERROR PRINTING REPORT: " + why);
  std::string line = "ERROR PRINTING REPORT: " + why;
  if (line.size() > 79) line = line.substr(0, 76) + "...";
  show_message(line);
}

// The printer: the Retry notice while it is not ready, then the job.
bool open_printer(PrinterDevice& printer) {
  while (!printer_status()) {
    show_cursor();
    show_notice("Your printer is not ready.  Retry? (Y/N)");
    if (ask_yes_no() != 'Y') return false;
  }
  clear_screen();
  hide_cursor();
  if (!printer.start(g_settings.printer)) {
    show_printing_error(printer);
    (void)read_key();
    return false;
  }
  return true;
}

}  // namespace

void report_output(const ReportCriteria& criteria, ReportWorkFiles& files) {
  for (;;) {
    draw_destination_screen();
    const int destination = choose_destination();
    if (destination == 0) return;
    ScreenDevice screen;
    FileDevice file;
    PrinterDevice printer(printer_page_ready);
    ReportDevice* device = &screen;
    if (destination == kToScreen) {
      hide_cursor();
    } else if (destination == kToPrinter) {
      if (!open_printer(printer)) return;
      device = &printer;
    } else {
      if (!open_disk_file(file)) return;
      device = &file;
    }
    if (destination == kToPrinter) {
      console_write("PRINTING REPORT, PLEASE WAIT...");
    }
    PageWriter writer(*device);
    if (walk_summary_index(criteria, files.summary_index, writer, &files.exact_totals) == ReportWalk::RewindFailed) {
      (void)device->finish();
      show_error("ERROR REWINDING REPORT INDEX2");
      (void)read_key();
      return;
    }
    if (writer.status() == PageWriterStatus::WriteFailed) {
      if (destination == kToDisk)
        show_message("ERROR WRITING DISK FILE. Press any key to continue");
      else
        show_printing_error(printer);
      (void)read_key();
    }
    console_write("\nPress any key to continue");
    (void)read_key();
  }
}
