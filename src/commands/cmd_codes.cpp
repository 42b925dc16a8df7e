// `hourdesk codes LIST`: the entries of a code list, for scripts and the
// shell's completion of --client, --project and --task.
#include <array>

#include "commands/command_support.h"
#include "timecards/tables.h"

namespace {

// Prints one code list as tab-separated lines: the single operand picks a list number, and that
// number then drives the loop over the loaded tables.
constexpr const char* kName = "codes";

constexpr std::array<OptionSpec, 1> kOptions = {{{"config", true}}};

constexpr const char* kHelp =
    "Usage: hourdesk codes client|project|task|employee [--config FILE]\n"
    "Lists the entries of a code list, one a line: the code (for employees the\n"
    "ID), a tab and the text (UTF-8), in the list's order.\n"
    "\n"
    "  --config FILE  configuration file to read (default HOURDESK.INI)\n"
    "  --help         show this text\n";

const CommandSpec kSpec{kName, kOptions, kHelp};

}  // namespace

int codes_command(const std::vector<std::string>& args, CommandIo& io) {
  ParsedOptions options;
  int status = 0;
  if (!start_command(kSpec, args, &options, io, &status)) return status;
  // The position of a word is the list number handed to list_count and code_text, so the order
  // here must match those numbers. A trailing "s" is accepted too: "clients" selects the same list
  // as "client".
  static const char* const kWords[kListCount] = {"client", "project", "task", "employee"};
  int list = -1;
  if (options.operands.size() == 1)
    for (int l = 0; l < kListCount; ++l)
      if (options.operands[0] == kWords[l] || options.operands[0] == std::string(kWords[l]) + "s") list = l;
  if (options.operands.empty()) return usage_error(io, kName, "which list: client, project, task or employee");
  // With two or more operands the loop above is skipped and list stays -1, so "client task" ends
  // here and names "task".
  if (list < 0) return usage_error(io, kName, "unknown argument '" + printable_line(options.operands.back()) + "'");
  if (!data_found(io, kName)) return 1;
  if (!load_tables_for_command(io, kName)) return 1;
  for (int index = 0; index < list_count(list); ++index) {
    int code = index + 1;
    std::string text = code_text(list, index, &code);
    // Employees keep the ID that code_text stored in code; for the other lists the number is the
    // position plus one, so index 2 prints 3.
    if (list != kEmployeeList) code = index + 1;
    io.out += std::to_string(code) + "\t" + control_glyphs(utf8_text(text), false) + "\n";
  }
  return 0;
}
