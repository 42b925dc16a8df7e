// The printed form of a report: the page writer, a ReportSink that lays
// the events out as text pages (CR LF line ends, CP437 text) on a
// ReportDevice: the screen (21 lines a page, "Press C to continue or Q to
// quit" between pages), the printer (54 lines, form feeds, one spooler job
// per report) or a disk file (54 lines, form feeds).
//
// Each page starts with a six-line header:
//    ------------------------------------------------------------------------------
//                            H O U R D E S K    R E P O R T
//                           Sunday Dec 20, 2026 at  9:30a                  PAGE   1
//    ------------------------------------------------------------------------------
//     Selected ALL timecards from 1ST CARD through LAST CARD
//     Subtotal on:                Employees and Clients
// then the grand total block, then one line per group (indented three
// blanks per level, a blank line before each outermost group) and, with
// notes, one "o" line per card followed by its note lines. The end line
// " --- End of report ---" closes every report, also one the user quit.
// A billed report (ReportHeading::billing) gives the grand total, every
// group and every card line an amount at the right, ending at column 79
// less the currency: "1234.56" under the grand total's "1234.56 EUR".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/printer.h"
#include "reports/report_sink.h"

inline constexpr int kScreenPageLines = 21;
inline constexpr int kPrintPageLines = 54;

// The time text of minutes in a time format: hh:mm "   2hrs, 15mins" /
// "         45mins", hh.dd "  2.25 hrs", mins "135 mins".
std::string format_report_time(std::int64_t minutes, int time_format);

// The level names joined by " and ", then "  (Notes requested)" with notes.
std::string subtotal_names_text(const ReportHeading& heading);

// What a page writer does at a page's start.
enum class PageTurn {
  NewPage,   // write a header (after "\r\n\f" unless it is the first page)
  Continue,  // go on without a header: the page count starts again at 1
  Skip,      // nothing now: the next entry asks again (printer not ready)
  Quit,      // the user ended the report
};

// Where the pages go.
class ReportDevice {
 public:
  virtual ~ReportDevice() = default;
  virtual int lines_per_page() const = 0;
  // Sends bytes; false when they could not be written (the report stops).
  virtual bool write(std::string_view bytes) = 0;
  virtual PageTurn turn_page(bool first) = 0;
  // A form feed after the end line (printer and disk file).
  virtual bool form_feed_at_end() const = 0;
  // Ends the output (flush, close, wait for the job): false on a failure.
  virtual bool finish() = 0;
};

// A disk file, written in full: a new page is always a new header.
class FileDevice : public ReportDevice {
 public:
  FileDevice() = default;
  ~FileDevice() override;
  // Creates or truncates the file (host path): false when it cannot, with
  // *own true when the path names one of the program's files (then left
  // untouched).
  bool open(const std::string& host_path, bool* own);
  int lines_per_page() const override { return kPrintPageLines; }
  bool write(std::string_view bytes) override;
  PageTurn turn_page(bool) override { return PageTurn::NewPage; }
  bool form_feed_at_end() const override { return true; }
  bool finish() override;

 private:
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

// One printer job through the PRINTER setting. ready (may be empty) is
// asked at each page's start: false skips the page turn.
class PrinterDevice : public ReportDevice {
 public:
  explicit PrinterDevice(std::function<bool()> ready = {}) : ready_(std::move(ready)) {}
  bool start(const std::string& setting) { return job_.start(setting); }
  int lines_per_page() const override { return kPrintPageLines; }
  bool write(std::string_view bytes) override { return job_.write(bytes); }
  PageTurn turn_page(bool) override { return !ready_ || ready_() ? PageTurn::NewPage : PageTurn::Skip; }
  bool form_feed_at_end() const override { return true; }
  bool finish() override { return job_.finish(); }
  // Why the job failed (the spooler's own message), "" while it did not.
  const std::string& failure() const { return job_.failure(); }

 private:
  PrinterJob job_;
  std::function<bool()> ready_;
};

// Collects the bytes in memory (tests, previews); pages as a disk file.
class StringDevice : public ReportDevice {
 public:
  std::string text;
  int lines_per_page() const override { return kPrintPageLines; }
  bool write(std::string_view bytes) override {
    text.append(bytes);
    return true;
  }
  PageTurn turn_page(bool) override { return PageTurn::NewPage; }
  bool form_feed_at_end() const override { return true; }
  bool finish() override { return true; }
};

enum class PageWriterStatus {
  Ok,           // the whole report (or what the user asked for) was written and finished
  WriteFailed,  // a write or the device's finish failed
};

// The page writer. The header's date and clock are today's when the
// report begins.
class PageWriter : public ReportSink {
 public:
  explicit PageWriter(ReportDevice& device) : device_(device) {}
  void begin(const ReportHeading& heading) override;
  bool grand_total(const ReportGrandTotal& total) override;
  bool group(const ReportGroupLine& line) override;
  bool card(const ReportCardLine& line) override;
  void end(bool stopped) override;

  PageWriterStatus status() const { return failed_ ? PageWriterStatus::WriteFailed : PageWriterStatus::Ok; }
  int pages() const { return page_ - 1; }

 private:
  bool put(std::string_view text);
  bool next_page(bool first);  // false: quit
  bool page_break();           // before an entry: false when the report ends
  void print_page_header();
  std::string time_column(std::int64_t minutes, int level, double percent) const;
  std::string with_amount(std::string line, const BillingFigures* billing, bool currency) const;

  ReportDevice& device_;
  ReportHeading heading_;
  std::string clock_text_;  // header line 3 without the page number
  int lines_ = 0;           // lines on the current page
  int page_ = 1;            // number of the next header
  bool failed_ = false;
  bool quit_ = false;
};
