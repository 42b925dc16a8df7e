// `hourdesk report`: the report of the report screen without the screen,
// through the same pipeline, as text (the disk file's pages), csv or json.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "commands/command_support.h"
#include "dates/dates.h"
#include "db/file_layer.h"
#include "db/timecards/tc.h"
#include "platform/cp437.h"
#include "platform/paths.h"
#include "reports/billing.h"
#include "reports/html_sink.h"
#include "reports/report_data_sinks.h"
#include "reports/report_pipeline.h"
#include "reports/report_sink.h"
#include "reports/report_writer.h"
#include "screen/strings.h"
#include "timecards/own_files.h"
#include "timecards/person.h"
#include "timecards/tables.h"

namespace {

constexpr const char* kName = "report";

constexpr std::array<OptionSpec, 16> kOptions = {{{"config", true},
                                                  {"billing", false},
                                                  {"from", true},
                                                  {"to", true},
                                                  {"period", true},
                                                  {"by", true},
                                                  {"times", true},
                                                  {"percent", false},
                                                  {"notes", false},
                                                  {"people", true},
                                                  {"clients", true},
                                                  {"projects", true},
                                                  {"tasks", true},
                                                  {"format", true},
                                                  {"output", true},
                                                  {"o", true}}};

constexpr const char* kHelp =
    "Usage: hourdesk report [--from DATE] [--to DATE] [--period P] [--by LEVELS]\n"
    "                       [--times hh:mm|hh.dd|mins] [--percent] [--notes]\n"
    "                       [--people IDS] [--clients CODES] [--projects CODES]\n"
    "                       [--tasks CODES] [--billing]\n"
    "                       [--format text|csv|json|html] [-o FILE] [--config FILE]\n"
    "The report of the report screen: the same selection, grouping, totals and\n"
    "percentages. text is the report screen's disk file (code page 437 into FILE,\n"
    "UTF-8 on standard output); csv has one row for the total and one per group\n"
    "(with --notes one per card too) in fixed columns (RFC 4180, UTF-8); json is\n"
    "the nested groups (with --notes their cards), with \"schema\": 1; html is a\n"
    "timesheet page (one file with its chart, for a browser or to print). The csv\n"
    "and json names are fixed English words whatever the categories are called\n"
    "(man hourdesk, OUTPUT FORMATS).\n"
    "\n"
    "  --from DATE      first work date (2026-12-20, 12/20/26, T, Y, MON ...)\n"
    "  --to DATE        last work date\n"
    "  --period P       today, yesterday, week, lastweek, month, lastmonth, year,\n"
    "                   lastyear, a day, a month (2026-12) or an ISO week\n"
    "                   (2026-W51, Monday to Sunday); --from and --to take them too\n"
    "  --by LEVELS      up to five subtotal levels, outermost first, comma separated:\n"
    "                   date, employee, client, project, task (or plurals), or the\n"
    "                   category names as renamed\n"
    "  --times FORMAT   hh:mm, hh.dd (default) or mins\n"
    "  --percent        each group's share of the group above it\n"
    "  --notes          one line per timecard with its note\n"
    "  --people IDS     only these people (comma separated IDs, or all)\n"
    "  --clients CODES  only these clients; --projects, --tasks likewise\n"
    "  --billing        round and price each card by HOURDESK.RAT (hourdesk rates):\n"
    "                   billed minutes, rate and amount per group and card\n"
    "  --format FMT     text (default), csv, json or html\n"
    "  -o, --output FILE  write to FILE instead of standard output (- is standard\n"
    "                   output)\n"
    "  --config FILE    configuration file to read (default HOURDESK.INI)\n"
    "  --help           show this text\n"
    "\n"
    "With passwords on, a report covers the last person's own cards unless the\n"
    "administrator's password is given (asked on the terminal) for --people.\n";

const CommandSpec kSpec{kName, kOptions, kHelp};

std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    trim(part);
    parts.push_back(part);
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

// The level code of a name: date, employee, client, project, task (or
// their plurals) or a category name, in any letter case; -1 for none.
int level_of_name(const std::string& name) {
  static const char* const kWords[] = {"date", "employee", "client", "project", "task"};
  for (int code = 0; code < 5; ++code)
    if (same_ignoring_case(name, kWords[code]) || same_ignoring_case(name, std::string(kWords[code]) + "s"))
      return code;
  static const int kListLevel[kListCount] = {kLevelClient, kLevelProject, kLevelTask, kLevelEmployee};
  for (int list = 0; list < kListCount; ++list) {
    std::string category = category_name(list);
    trim(category);
    if (!category.empty() && same_ignoring_case(name, category)) return kListLevel[list];
  }
  return -1;
}

// CP437 text with its line ends (CR LF) and form feeds kept, everything
// else as UTF-8: a control byte in a name or a note comes out as the glyph
// the screen shows for it, never as a control sequence.
std::string text_as_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto b = static_cast<std::uint8_t>(c);
    const bool line_end =
        (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') || (c == '\n' && i > 0 && text[i - 1] == '\r');
    if (line_end || c == '\f' || b == 0 || (b >= 0x20 && b < 0x7F)) {
      out += c;
    } else {
      append_utf8(out, cp437_to_unicode(b));
    }
  }
  return out;
}

// A private folder for the work indexes, removed with everything in it.
struct WorkFolder {
  std::string path;  // host path with a trailing '/'
  WorkFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hourdesk-report-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path = std::string(buf.data()) + "/";
  }
  ~WorkFolder() {
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// Sets a list's selection to the codes given ("3,5,12"); for people, IDs.
bool select_codes(ReportSelection& selection, int list, const std::string& text, std::string* bad) {
  auto& flags = selection.flags[static_cast<std::size_t>(list)];
  std::fill(flags.begin(), flags.end(), 0);
  for (const std::string& part : split_commas(text)) {
    if (part.empty() || part.size() > 3 || !all_digits(part)) {
      *bad = part;
      return false;
    }
    int code = std::stoi(part);
    int index = list == kEmployeeList ? person_index_of_id(code) : code - 1;
    if (index < 0 || index >= list_count(list)) {
      *bad = part;
      return false;
    }
    flags[static_cast<std::size_t>(index)] = 1;
  }
  selection.all[static_cast<std::size_t>(list)] =
      std::all_of(flags.begin(), flags.end(), [](std::uint8_t f) { return f != 0; });
  return true;
}

struct OpenFiles {
  ReadOnlyFiles layer;
  bool open(CommandIo& io, std::string* error) {
    (void)io;
    g_engine.files = &layer;
    std::string table = tc_data_path(kTcTableFile);
    if (!path_exists(table) || dbf_open(find_existing(table), &g_tcdb.tc_table) != DbStatus::Ok) {
      g_tcdb.tc_table = nullptr;
      *error = "cannot open the timecard table " + table;
      return false;
    }
    std::string notes = tc_data_path(kTcNotesFile);
    if (path_exists(notes) && dbt_open(find_existing(notes), &g_tcdb.tc_notes) != DbStatus::Ok)
      g_tcdb.tc_notes = nullptr;
    for (IndexSlot& slot : g_tcdb.index_slots) {
      std::string dos = tc_data_path(slot.file_name);
      if (!path_exists(dos) || ndx_open(find_existing(dos), &slot.handle) != DbStatus::Ok) {
        slot.handle = nullptr;
        *error = "cannot open the index " + dos + " (hourdesk check --repair rebuilds it)";
        return false;
      }
    }
    return true;
  }
  ~OpenFiles() {
    (void)tc_close_database();
    g_engine.files = nullptr;
  }
};

// Passes each event on to the sink, then hands what the sink has written
// so far (written) on to put in chunks of at least chunk bytes, as UTF-8
// for the page text when page_text is set, so that a report is never held
// whole.
class StreamingSink final : public ReportSink {
 public:
  using Put = std::function<bool(std::string_view)>;  // false once the output failed
  StreamingSink(ReportSink& inner, std::string& written, bool page_text, std::size_t chunk, Put put)
      : inner_(inner), written_(written), page_text_(page_text), chunk_(chunk), put_(std::move(put)) {}
  void begin(const ReportHeading& heading) override {
    inner_.begin(heading);
    pass(false);
  }
  bool grand_total(const ReportGrandTotal& total) override { return inner_.grand_total(total) && pass(false); }
  bool group(const ReportGroupLine& line) override { return inner_.group(line) && pass(false); }
  bool card(const ReportCardLine& line) override { return inner_.card(line) && pass(false); }
  void end(bool stopped) override {
    inner_.end(stopped);
    pass(false);
  }

  // Moves what was written to the output once there is a chunk of it (all
  // of it with last); false once the output failed. A CR at the end of page
  // text waits for the next piece: CR LF is converted as one line end.
  bool pass(bool last) {
    if (!last && written_.size() < chunk_) return !failed_;
    if (!page_text_) {
      failed_ = !put_(written_) || failed_;
      written_.clear();
    } else {
      std::size_t n = written_.size();
      if (!last && n > 0 && written_[n - 1] == '\r') --n;
      failed_ = !put_(text_as_utf8(std::string_view(written_).substr(0, n))) || failed_;
      written_.erase(0, n);
    }
    return !failed_;
  }

 private:
  ReportSink& inner_;
  std::string& written_;
  bool page_text_;
  std::size_t chunk_;
  Put put_;
  bool failed_ = false;
};

// The file a report names with -o, written as the report is made. A plain
// file (or one a link names) is written under a temporary name beside it,
// made exclusively (nothing planted under its name is written through),
// and renamed into place once the report is whole, so that no half file is
// ever seen and the link stays a link; a report that fails leaves nothing.
// A named pipe, a terminal or a device (/dev/stdout) is written to as it
// is, never replaced by a file, and only once the report is whole. The
// file is opened at the first piece: a report that finds nothing to report
// makes no file.
class ReportFile {
 public:
  explicit ReportFile(std::string path) : path_(std::move(path)) {}
  ~ReportFile() { abandon(); }
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // Adds bytes to the file: false once it cannot be written (own() tells
  // whether the name now names one of the program's files).
  bool append(std::string_view bytes) {
    if (failed_ || (!opened_ && !open())) return false;
    if (direct_) {
      held_.append(bytes);
      return true;
    }
    if (!files_.write_all(fd_, at_, bytes.data(), bytes.size())) return fail();
    at_ += static_cast<std::int64_t>(bytes.size());
    return true;
  }

  // Ends the file: the temporary renamed into place (or the bytes written
  // to the pipe or device). False when it could not be written.
  bool finish() {
    if (failed_ || (!opened_ && !open())) return false;
    if (direct_) return write_direct();
    const int fd = std::exchange(fd_, -1);
    bool ok = files_.close(fd) == 0;
    // Checked again: the name may have been pointed elsewhere meanwhile.
    if (ok && names_own_file(path_)) {
      own_ = true;
      ok = false;
    }
    if (ok) ok = files_.rename(temp_.c_str(), target_.c_str()) == 0;
    if (!ok) return fail();
    temp_.clear();
    return true;
  }

  // The name turned out to name one of the program's files.
  bool own() const { return own_; }

 private:
  bool open() {
    opened_ = true;
    if (names_own_file(path_)) {
      own_ = true;
      return fail();
    }
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      if (S_ISDIR(st.st_mode)) return fail();
      direct_ = true;
      return true;
    }
    target_ = path_;
    char resolved[PATH_MAX];
    struct stat link {};
    if (::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      if (!::realpath(path_.c_str(), resolved)) {
        // A link to a file not made yet: the file is made where it points.
        ssize_t n = ::readlink(path_.c_str(), resolved, sizeof resolved - 1);
        if (n <= 0) return fail();
        resolved[n] = '\0';
        std::string to(resolved);
        std::size_t slash = path_.rfind('/');
        target_ = to.front() == '/' || slash == std::string::npos ? to : path_.substr(0, slash + 1) + to;
      } else {
        target_ = resolved;
      }
    }
    fd_ = files_.create_temp(target_, 0666, &temp_);
    if (fd_ < 0) {
      temp_.clear();
      return fail();
    }
    return true;
  }

  bool write_direct() {
    int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail();
    bool ok = true;
    for (std::size_t done = 0; ok && done < held_.size();) {
      ssize_t n = ::write(fd, held_.data() + done, held_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    held_.clear();
    return ok || fail();
  }

  bool fail() {
    failed_ = true;
    abandon();
    return false;
  }

  // Closes and removes the temporary, if one is open.
  void abandon() {
    if (fd_ >= 0) (void)files_.close(std::exchange(fd_, -1));
    if (!temp_.empty()) files_.remove(temp_.c_str());
    temp_.clear();
  }

  FileLayer& files_ = posix_files();
  std::string path_;     // the name as given, for writing
  std::string target_;   // the plain file the temporary becomes
  std::string temp_;     // the temporary while it exists
  std::string held_;     // a pipe's or device's bytes until the end
  int fd_ = -1;          // the temporary's descriptor
  std::int64_t at_ = 0;  // bytes written to it
  bool opened_ = false;
  bool direct_ = false;  // a pipe, terminal or device
  bool failed_ = false;
  bool own_ = false;
};

// What the options ask for: the report's criteria and where and how it is
// written.
struct ReportRequest {
  ReportCriteria criteria;
  std::string output;  // the file to write, empty for standard output
  std::string format;  // text, csv, json or html
  bool billed = false;
  bool people_given = false;  // --people named the people
};

// Turns the parsed options into the report's criteria, in the order the
// errors are reported: the output and its format, the dates and times,
// then, once the lists are read (they name the levels and the codes), the
// levels and the selection. False with *status set on an error.
bool criteria_from_options(const ParsedOptions& options, CommandIo& io, ReportRequest* request, int* status) {
  auto refuse = [status](int code) {
    *status = code;
    return false;
  };
  if (!options.operands.empty())
    return refuse(usage_error(io, kName, "unknown argument '" + options.operands[0] + "'"));
  if (options.values.count("o") && options.values.count("output"))
    return refuse(usage_error(io, kName, "-o and --output name the file twice"));
  std::string& output = request->output;
  output = options.value("output", options.value("o"));
  if ((options.values.count("o") || options.values.count("output")) && output.empty())
    return refuse(usage_error(io, kName, "an empty file name for -o"));
  if (output == "-") output.clear();  // "-o -" is standard output
  std::string& format = request->format;
  format = options.value("format", "text");
  if (format != "text" && format != "csv" && format != "json" && format != "html")
    return refuse(usage_error(io, kName, "unknown format '" + format + "'"));

  ReportCriteria& criteria = request->criteria;
  DateRange dates;
  if (!command_dates(options, kName, &dates, io, status)) return false;
  if (!dates.from.empty()) criteria.from_text = stored_to_display_date(dates.from);
  if (!dates.to.empty()) criteria.to_text = stored_to_display_date(dates.to);
  std::string times = options.value("times", "hh.dd");
  if (times == "hh:mm")
    criteria.time_format = kTimeHoursMinutes;
  else if (times == "hh.dd")
    criteria.time_format = kTimeDecimalHours;
  else if (times == "mins")
    criteria.time_format = kTimeMinutes;
  else
    return refuse(usage_error(io, kName, "unknown time format '" + times + "'"));
  criteria.show_percents = options.has("percent");
  criteria.show_notes = options.has("notes");
  request->billed = options.has("billing");
  request->people_given = options.values.count("people") != 0;

  // Never over one of the program's own files (the table, the tables
  // file ...): refused before anything is read or written.
  if (!output.empty() && names_own_file(path_for_write(output)))
    return refuse(command_failed(io, kName, std::string(kOwnFileRefusal) + ": " + output));

  if (!data_found(io, kName)) return refuse(1);
  start_reading();
  // The lists name the levels and the selection.
  if (!load_tables_for_command(io, kName)) return refuse(1);
  if (options.values.count("by")) {
    for (const std::string& name : split_commas(options.value("by"))) {
      int code = level_of_name(name);
      if (code < 0) return refuse(usage_error(io, kName, "unknown level '" + name + "'"));
      if (std::find(criteria.levels.begin(), criteria.levels.end(), code) != criteria.levels.end())
        return refuse(usage_error(io, kName, "level '" + name + "' given twice"));
      criteria.levels.push_back(code);
    }
    if (criteria.levels.size() > static_cast<std::size_t>(kMaxReportLevels))
      return refuse(usage_error(io, kName, "more than " + std::to_string(kMaxReportLevels) + " levels"));
  }
  ReportSelection& selection = criteria.selection;
  for (int list = 0; list < kListCount; ++list)
    selection.flags[static_cast<std::size_t>(list)].assign(static_cast<std::size_t>(list_count(list)), 1);
  static const char* const kListOption[kListCount] = {"clients", "projects", "tasks", "people"};
  for (int list = 0; list < kListCount; ++list) {
    if (!options.values.count(kListOption[list])) continue;
    std::string text = options.value(kListOption[list]);
    if (list == kEmployeeList && same_ignoring_case(text, "all")) continue;
    std::string bad;
    if (!select_codes(selection, list, text, &bad))
      return refuse(
          usage_error(io, kName, "--" + std::string(kListOption[list]) + ": '" + bad + "' is not in the list"));
  }
  return true;
}

// Who may see what: with passwords off everyone is the administrator, as
// the sign-on makes them; with passwords on the last person sees their own
// cards, and other people need the administrator's password. False with
// *status set when the report may not be made.
bool limit_to_allowed_people(ReportRequest& request, int last, CommandIo& io, int* status) {
  ReportSelection& selection = request.criteria.selection;
  if (cards_need_administrator_password(kEveryone, last)) {
    auto& people = selection.flags[kEmployeeList];
    int own = person_index_of_id(last);
    bool others = false;
    if (!request.people_given) {
      std::fill(people.begin(), people.end(), 0);
      if (own >= 0) people[static_cast<std::size_t>(own)] = 1;
      selection.all[kEmployeeList] = people.size() == 1 && own == 0;
    } else {
      for (std::size_t i = 0; i < people.size(); ++i) {
        int id = 0;
        code_text(kEmployeeList, static_cast<int>(i), &id);
        if (people[i] && cards_need_administrator_password(id, last)) others = true;
      }
    }
    if (others && !administrator_allowed(io, kName, "--people with other people", status)) return false;
  }
  if (std::none_of(selection.flags[kEmployeeList].begin(), selection.flags[kEmployeeList].end(),
                   [](std::uint8_t f) { return f != 0; })) {
    *status = command_failed(io, kName, "no person to report on");
    return false;
  }
  selection.everything = std::all_of(selection.all.begin(), selection.all.end(), [](bool b) { return b; });
  return true;
}

// Makes the report: opens the files, narrows the people to those allowed,
// reads the rates for a billed report and runs the pipeline into the sink
// of the format. The report is written as it is made, to standard output
// or to file (then ended by finish_report_file). False with *status set on
// an error.
bool run_request(ReportRequest& request, CommandIo& io, ReportFile* file, int* status) {
  ReportCriteria& criteria = request.criteria;
  const std::string& format = request.format;
  std::string error;
  OpenFiles files;
  if (!files.open(io, &error)) {
    *status = command_failed(io, kName, error);
    return false;
  }
  read_last_person();
  int last = g_person.id;
  if (!limit_to_allowed_people(request, last, io, status)) return false;

  WorkFolder work;
  if (work.path.empty()) {
    *status = command_failed(io, kName, "cannot make a work folder for the report's indexes");
    return false;
  }
  criteria.work_dir = work.path;
  files.layer.writable_dir = work.path;

  // Billing reads the rates after the lists, which name its clients.
  const bool billed = request.billed;
  RateTable rates;
  if (billed) {
    std::vector<RateError> errors;
    std::string path;
    const RatesFile got = load_rates_file(&rates, &errors, &path);
    if (got == RatesFile::Absent) {
      *status = command_failed(io, kName, "--billing needs the rates file " + printable_line(path));
      return false;
    }
    for (const RateError& e : errors)
      io.err += "hourdesk report: " + printable_line(path) + (e.line ? ":" + std::to_string(e.line) : "") + ": " +
                e.message + "\n";
    if (!errors.empty()) {
      *status = command_failed(io, kName, "the rates file has errors: nothing billed");
      return false;
    }
  }
  ReportBilling billing(rates, criteria.levels);
  ReportChart chart(criteria);

  ReportHooks hooks;
  if (format == "html") hooks.card_kept = [&chart](const Timecard& card) { chart.add(card); };
  std::string failure;
  hooks.error = [&failure](std::string_view message) {
    failure = std::string(message) + " (" + std::to_string(g_engine.db_error) + ")";
  };
  StringDevice device;
  PageWriter pages(device);
  std::string out;
  const std::unique_ptr<ReportSink> csv = make_csv_sink(out);
  const std::unique_ptr<ReportSink> json = make_json_sink(out);
  HtmlSink html(out, chart);
  ReportSink& sink = format == "text"   ? static_cast<ReportSink&>(pages)
                     : format == "csv"  ? *csv
                     : format == "html" ? static_cast<ReportSink&>(html)
                                        : *json;
  // The report goes out as it is made: to standard output as UTF-8, to a
  // file as the bytes of the format (the page text in CP437).
  StreamingSink::Put put = [&io](std::string_view piece) {
    io.out += piece;
    return flush_command_output(io);
  };
  if (file) put = [file](std::string_view piece) { return file->append(piece); };
  StreamingSink streaming(sink, format == "text" ? device.text : out, format == "text" && !file, io.chunk,
                          std::move(put));
  ReportRun run =
      billed ? run_billed_report(criteria, billing, streaming, hooks) : run_report(criteria, streaming, hooks);
  select_person_by_id(last);
  if (billed && run == ReportRun::Done) io.err += unrated_warning(kName, billing.unrated_records());
  if (run != ReportRun::Done) io.out.clear();
  if (run == ReportRun::NothingInRange) {
    *status = command_failed(io, kName, "no timecards found in the date range");
    return false;
  }
  if (run != ReportRun::Done) {
    *status = command_failed(io, kName, failure.empty() ? "the report could not be made" : failure);
    return false;
  }
  streaming.pass(true);
  return true;
}

// Ends the report's file, never over one of the program's own.
int finish_report_file(ReportFile& file, const std::string& output, CommandIo& io) {
  if (file.finish()) return 0;
  if (file.own()) return command_failed(io, kName, std::string(kOwnFileRefusal) + ": " + output);
  return command_failed(io, kName, "cannot write " + output);
}

}  // namespace

int report_command(const std::vector<std::string>& args, CommandIo& io) {
  ParsedOptions options;
  int status = 0;
  if (!start_command(kSpec, args, &options, io, &status)) return status;
  ReportRequest request;
  if (!criteria_from_options(options, io, &request, &status)) return status;
  if (request.output.empty()) return run_request(request, io, nullptr, &status) ? 0 : status;
  ReportFile file(path_for_write(request.output));
  if (!run_request(request, io, &file, &status)) return status;
  return finish_report_file(file, request.output, io);
}
