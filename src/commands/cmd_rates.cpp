// `hourdesk rates`: the billing rules of HOURDESK.RAT in effect, and
// `hourdesk rates --check`, which only validates the file.
#include <array>
#include <cstdio>

#include "commands/command_support.h"
#include "platform/cp437.h"
#include "reports/billing.h"
#include "timecards/tables.h"

namespace {

// Loads the billing rules and either prints them as a table or, with --check, reports only whether
// the file loaded without errors. The code lists are loaded first, then the rates file, and the
// outcome of that load decides between an early return and the listing. Errors are formatted the
// same way in both modes, but --check sends them to standard output as its result, while the
// listing keeps them apart on standard error. Each rule's codes are turned into fixed-width cells
// by looking them up in the lists.
constexpr const char* kName = "rates";

constexpr std::array<OptionSpec, 2> kOptions = {{{"config", true}, {"check", false}}};

constexpr const char* kHelp =
    "Usage: hourdesk rates [--check] [--config FILE]\n"
    "Lists the billing rules of HOURDESK.RAT in the SYSTEM folder: per rule its\n"
    "line, client, project, task and person (* for any), hourly rate and rounding.\n"
    "A line of the file that cannot be used is named on standard error with its\n"
    "line number, and the status is 1. Without the file there is no billing.\n"
    "\n"
    "  --check        only validate the file: one line per error\n"
    "                 (FILE:LINE: message) on standard output, status 1 when\n"
    "                 there is any\n"
    "  --config FILE  configuration file to read (default HOURDESK.INI)\n"
    "  --help         show this text\n"
    "\n"
    "The file, UTF-8 text, one rule a line:\n"
    "  # comments and blank lines are ignored\n"
    "  CURRENCY=EUR\n"
    "  client=Acme Corp; rate=120.00; round=up 15\n"
    "  client=Acme Corp; project=Website; rate=90; round=nearest 6\n"
    "  client=2; task=Support; person=7; rate=150; round=none\n";

const CommandSpec kSpec{kName, kOptions, kHelp};

// A list entry's code and text as "7 Acme", CP437 padded to width, then
// UTF-8; "*" for a field the rule leaves open.
std::string cell(int list, int code, std::size_t width) {
  std::string text = "*";
  if (code > 0) {
    std::string name;
    if (list == kEmployeeList) {
      // A person's code is an ID, not a position, so the whole list is searched. An ID that is not
      // found leaves the name empty, and the cell then shows the number alone.
      for (int i = 0; i < list_count(kEmployeeList); ++i) {
        int id = -1;
        std::string entry = code_text(kEmployeeList, i, &id);
        if (id == code) name = entry;
      }
    } else {
      int unused = 0;
      // Codes of the other lists count from 1 and entries from 0, so code 3 reads entry 2.
      name = code_text(list, code - 1, &unused);
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    text = std::to_string(code) + " " + name;
  }
  // Cut and padded while the text is still CP437, where one byte is one character; after the
  // conversion an accented letter takes several bytes and the columns would shift. "7 Acme" at
  // width 22 gets 16 spaces.
  if (text.size() > width) text.resize(width);
  text.append(width - text.size(), ' ');
  return cp437_to_utf8(text);
}

std::string error_line(const std::string& path, const RateError& e) {
  std::string where = printable_line(path);
  if (e.line > 0) where += ":" + std::to_string(e.line);
  return where + ": " + e.message + "\n";
}

}  // namespace

int rates_command(const std::vector<std::string>& args, CommandIo& io) {
  ParsedOptions options;
  int status = 0;
  if (!start_command(kSpec, args, &options, io, &status)) return status;
  if (!options.operands.empty()) return usage_error(io, kName, "unknown argument '" + options.operands[0] + "'");
  const bool check = options.has("check");
  if (!load_tables_for_command(io, kName)) return 1;

  RateTable rates;
  std::vector<RateError> errors;
  std::string path;
  switch (load_rates_file(&rates, &errors, &path)) {
    // Having no rates file is a valid state, so the status is 0, with --check as well.
    case RatesFile::Absent: io.out += "no rates file " + printable_line(path) + ": no billing\n"; return 0;
    // Relies on load_rates_file adding at least one error when it returns Unreadable, since
    // front() on an empty vector is undefined.
    case RatesFile::Unreadable: (check ? io.out : io.err) += error_line(path, errors.front()); return 1;
    case RatesFile::Loaded: break;
  }
  std::string& problems = check ? io.out : io.err;
  for (const RateError& e : errors) problems += error_line(path, e);
  if (check) {
    if (errors.empty())
      io.out += printable_line(path) + ": " + std::to_string(rates.rules.size()) + " rules, no errors\n";
    return errors.empty() ? 0 : 1;
  }

  const std::string currency = rates.currency.empty() ? "" : " (" + rates.currency + ")";
  char head[160];
  // The widths must match the rows below: 5 and two spaces, four columns of 22, then 12. A
  // currency of EUR heads the rate column "rate (EUR)".
  std::snprintf(head, sizeof head, "%5s  %-22s %-22s %-22s %-22s %12s  %s\n", "line", "client", "project", "task",
                "person", ("rate" + currency).c_str(), "round");
  io.out += head;
  for (const RateRule& r : rates.rules) {
    char line[32];
    std::snprintf(line, sizeof line, "%5d  ", r.line);
    // The cells are joined as strings because they are already padded; a %-22s would count UTF-8
    // bytes, not characters.
    io.out += line + cell(kClientList, r.client, 22) + " " + cell(kProjectList, r.project, 22) + " " +
              cell(kTaskList, r.task, 22) + " " + cell(kEmployeeList, r.person, 22);
    char tail[64];
    std::snprintf(tail, sizeof tail, " %12s  %s\n", cents_text(r.rate_cents).c_str(),
                  rounding_text(r.rounding).c_str());
    io.out += tail;
  }
  // The rules that did load are listed even when other lines had errors, but the status still
  // tells a script about them.
  return errors.empty() ? 0 : 1;
}
