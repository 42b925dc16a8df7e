// The page writer and its file and printer devices.
#include "reports/report_writer.h"

#include <cstdio>

#include "dates/dates.h"
#include "platform/cp437.h"
#include "platform/text_format.h"
#include "reports/billing.h"
#include "timecards/own_files.h"

namespace {

// Strips blanks only, at both ends. An all-blank text comes back empty, and print_page_header
// relies on that to print "1ST CARD" for a blank from_text.
std::string trimmed(std::string_view s) {
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return std::string();
  return std::string(s.substr(a, s.find_last_not_of(' ') - a + 1));
}

const char kDashLine[] = "\r\n ------------------------------------------------------------------------------";
const char kEqualsLine[] = "\r\n ===================================";

// The amounts of a billed report end at this column, less the currency's
// width: the grand total's carries the currency after it.
constexpr std::size_t kAmountEnd = 79;
// With the currency "EUR" with_amount sets aside 4 columns (a blank and the code), so the amount
// field starts at 79 - 4 - 14 = 61, covers 61 to 74, and " EUR" fills the line up to 79.
constexpr std::size_t kAmountWidth = 14;

}  // namespace

std::string format_report_time(std::int64_t minutes, int time_format) {
  switch (time_format) {
    case kTimeHoursMinutes: {
      const std::string hours = std::to_string(minutes / 60);
      const std::string rest = std::to_string(minutes % 60);
      // 135 minutes give 135 / 60 = 2 and 135 % 60 = 15, "   2hrs, 15mins". Below one hour, nine
      // blanks stand in for the hours part, so the minutes stay in the same column.
      if (minutes / 60 > 0) return format_text("%4shrs, %2smins", hours.c_str(), rest.c_str());
      return format_text("         %2smins", rest.c_str());
    }
    case kTimeDecimalHours: return format_text("%6.2f hrs", static_cast<double>(minutes) / 60.0);
    default: return format_text("%lld mins", static_cast<long long>(minutes));
  }
}

std::string subtotal_names_text(const ReportHeading& heading) {
  std::string text;
  for (std::size_t i = 0; i < heading.level_names.size(); ++i) {
    if (i) text += " and ";
    text += heading.level_names[i];
  }
  if (heading.show_notes) text += "  (Notes requested)";
  return text;
}

// --- Devices ---------------------------------------------------------------

FileDevice::~FileDevice() {
  if (file_) std::fclose(file_);
}

bool FileDevice::open(const std::string& host_path, bool* own) {
  file_ = open_report_file(host_path, own);
  failed_ = false;
  return file_ != nullptr;
}

bool FileDevice::write(std::string_view bytes) {
  if (!file_ || failed_) return false;
  // A short write sets failed_ for good: later writes are refused, and finish reports the failure
  // even if the close succeeds.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
  return !failed_;
}

bool FileDevice::finish() {
  if (!file_) return false;
  bool ok = !failed_ && std::fflush(file_) == 0 && !std::ferror(file_);
  // The file is closed even when the flush failed, and a failing close counts too. Clearing file_
  // afterwards keeps the destructor from closing it a second time.
  if (std::fclose(file_) != 0) ok = false;
  file_ = nullptr;
  return ok;
}

// --- Page writer -------------------------------------------------------------

bool PageWriter::put(std::string_view text) {
  // The first failure blocks all later output, so callers can ignore the result of each put and
  // return !failed_ once at their end.
  if (failed_) return false;
  if (!device_.write(text)) failed_ = true;
  return !failed_;
}

void PageWriter::begin(const ReportHeading& heading) {
  heading_ = heading;
  heading_.from_text = trimmed(heading.from_text);
  // Filled again from the caller's heading. with_amount takes the size of this string as its width
  // in columns, which holds for CP437 with its one byte per character but not for UTF-8.
  heading_.currency.clear();
  (void)utf8_to_cp437(heading.currency, &heading_.currency, true);  // the pages are CP437
  refresh_today();
  std::string clock = g_today.clock_12h;
  const std::size_t colon = clock.rfind(':');
  // Cuts at the last colon and puts the final letter back: "9:30:15a" becomes "9:30a".
  if (colon != std::string::npos && !clock.empty()) clock = clock.substr(0, colon) + clock.back();
  clock_text_ =
      format_text("\r\n                        %19s at %-22s", trimmed(g_today.long_date).c_str(), clock.c_str());
  lines_ = 0;
  next_page(true);
}

void PageWriter::print_page_header() {
  put(kDashLine);
  put("\r\n                         H O U R D E S K    R E P O R T                        ");
  // The page number moves on only when a header is printed, so pages() counts headers, not page
  // turns.
  put(clock_text_ + format_text(" PAGE %3d", page_++));
  put(kDashLine);
  const std::string& to = heading_.to_text;
  put(format_text("\r\n  Selected %s timecards from %s through %s", heading_.all_selected ? "ALL" : "SOME",
                  heading_.from_text.empty() ? "1ST CARD" : heading_.from_text.c_str(),
                  to.empty() || to[0] == ' ' ? "LAST CARD" : trimmed(to).c_str()));
  put("\r\n  Subtotal on:                " + subtotal_names_text(heading_));
}

// False only when the user quits. A skipped turn leaves lines_ above the limit, so page_break asks
// the device again before the next entry.
bool PageWriter::next_page(bool first) {
  if (first) page_ = 1;
  switch (device_.turn_page(first)) {
    case PageTurn::Quit: return false;
    case PageTurn::Skip: return true;
    case PageTurn::Continue: lines_ = 1; return true;
    case PageTurn::NewPage: break;
  }
  if (!first) put("\r\n\f");
  print_page_header();
  // Must match the number of lines print_page_header writes.
  lines_ = 6;
  return true;
}

// The limit is tested only before an entry, so a card and its notes stay together even if they run
// past it. quit_ stays set, and each later entry is then refused.
bool PageWriter::page_break() {
  if (failed_ || quit_) return false;
  if (lines_ > device_.lines_per_page() && !next_page(false)) quit_ = true;
  return !quit_ && !failed_;
}

std::string PageWriter::time_column(std::int64_t minutes, int level, double percent) const {
  std::string text = format_report_time(minutes, heading_.time_format);
  if (heading_.show_percents && level >= 0) text += format_text(" -%5.1f%%", percent);
  return text;
}

// A line of the page with the amount column at its right.
std::string PageWriter::with_amount(std::string line, const BillingFigures* billing, bool currency) const {
  if (!billing) return line;
  // Without a line feed rfind gives npos, and npos + 1 wraps to 0: the columns then count from the
  // start of the text.
  const std::size_t start = line.rfind('\n') + 1;  // the line's columns begin after its CR LF
  const std::size_t code = heading_.currency.empty() ? 0 : heading_.currency.size() + 1;
  const std::size_t column = kAmountEnd - code - kAmountWidth;
  const std::size_t used = line.size() - start;
  // A text that already reaches the amount column still gets one blank, so time and amount never
  // run together.
  line.append(used < column ? column - used : 1, ' ');
  line += format_text("%*s", static_cast<int>(kAmountWidth), cents_text(billing->amount_cents).c_str());
  if (currency && code) line += " " + heading_.currency;
  return line;
}

bool PageWriter::grand_total(const ReportGrandTotal& total) {
  if (!page_break()) return false;
  put("\r\n");
  put(kEqualsLine);
  put(with_amount("\r\n GRAND TOTAL ===> " + format_report_time(total.minutes, heading_.time_format), total.billing,
                  true));
  put(kEqualsLine);
  put("\r\n");
  // Two blank lines, two rules and the total itself.
  lines_ += 5;
  return !failed_;
}

bool PageWriter::group(const ReportGroupLine& line) {
  if (!page_break()) return false;
  std::string text = "\r\n ";
  ++lines_;
  if (line.level == 0) {
    text += "\r\n ";
    ++lines_;
  }
  text.append(static_cast<std::size_t>(3 * line.level), ' ');
  // The last key names the group; keys must not be empty.
  const ReportKeyPart& part = line.keys.back();
  if (part.code == kLevelDate)
    text += part.text;
  else if (part.code == kLevelEmployee)
    text += format_text("%-18.18s", part.text.c_str());
  else
    text += format_text("%-18.18s  ", part.text.c_str());
  text += time_column(line.minutes, line.level, line.percent);
  put(with_amount(std::move(text), line.billing, false));
  return !failed_;
}

bool PageWriter::card(const ReportCardLine& line) {
  if (!page_break()) return false;
  const std::string indent(static_cast<std::size_t>(3 * (line.level > 0 ? line.level : 0)), ' ');
  // The amount goes on before the notes are appended, because with_amount measures from the last
  // line feed in the text.
  std::string text = with_amount("\r\n " + indent + "   o " + format_report_time(line.minutes, heading_.time_format),
                                 line.billing, false);
  ++lines_;
  for (const std::string& note : line.notes) {
    text += "\r\n" + indent + "      " + note;
    ++lines_;
  }
  put(text);
  return !failed_;
}

// Skips page_break, so the end line is also written after a quit. The device is finished even
// after a failed write, and its result can still change status(), which is therefore final only
// after this call.
void PageWriter::end(bool) {
  put("\r\n\r\n --- End of report ---\r\n");
  if (device_.form_feed_at_end()) put("\f");
  if (!device_.finish()) failed_ = true;
}
