// Options of the commands for scripts, in the GNU style: "--name value",
// "--name=value", flags without a value, "--" ending the options, and the
// other words as operands. A long option may be shortened to any prefix
// that names only it (--per for --period), as getopt_long allows; -h is
// --help. A bad argument gives one line naming it.
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

struct OptionSpec {
  const char* name;  // without the leading "--"; a one-letter name is given as "-x"
  bool takes_value;  // "--name VALUE" / "--name=VALUE"; else a flag
};

struct ParsedOptions {
  std::map<std::string, std::string> values;              // options with a value (the last one given counts)
  std::map<std::string, std::vector<std::string>> lists;  // every value of each option, in order
  std::set<std::string> flags;                            // flags given
  std::vector<std::string> operands;                      // the other words, in order
  bool help = false;                                      // --help was given

  bool has(const std::string& name) const { return flags.count(name) || values.count(name); }
  void add_value(const std::string& name, const std::string& value) {
    values[name] = value;
    lists[name].push_back(value);
  }
  // The option's value, or fallback when it was not given.
  std::string value(const std::string& name, const std::string& fallback = "") const;
};

// Parses args (the words after the command) against specs. False on a bad
// argument, with *error saying which ("unknown option '--x'", "option
// '--from' needs a value", "option '--all' takes no value", "option '--p'
// is ambiguous (--people, --percent)"). Values and flags are kept under
// the options' full names.
bool parse_options(const std::vector<std::string>& args, std::span<const OptionSpec> specs, ParsedOptions* out,
                   std::string* error);
