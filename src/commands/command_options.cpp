// GNU-style option parsing for the commands.
#include "commands/command_options.h"

#include <string_view>

std::string ParsedOptions::value(const std::string& name, const std::string& fallback) const {
  auto it = values.find(name);
  return it == values.end() ? fallback : it->second;
}

namespace {

// The long option a name given on the command line stands for: the option
// of that exact name, else the one option it is a prefix of, as
// getopt_long takes them. "help" is every command's own; it comes back as
// *spec nullptr. False with *error on no match or several.
bool find_long_option(const std::string& name, std::span<const OptionSpec> specs, const OptionSpec** spec,
                      std::string* error) {
  static constexpr OptionSpec kHelp{"help", false};
  std::vector<const OptionSpec*> candidates;
  const OptionSpec* exact = nullptr;
  auto consider = [&](const OptionSpec& s) {
    std::string_view option = s.name;
    if (option.size() < 2) return;  // one-letter options are not long ones
    if (option == name) exact = &s;
    if (!name.empty() && option.starts_with(name)) candidates.push_back(&s);
  };
  for (const OptionSpec& s : specs) consider(s);
  consider(kHelp);
  if (!exact && candidates.size() == 1) exact = candidates.front();
  if (exact) {
    *spec = exact == &kHelp ? nullptr : exact;
    return true;
  }
  if (candidates.empty()) {
    *error = "unknown option '--" + name + "'";
    return false;
  }
  *error = "option '--" + name + "' is ambiguous (";
  for (std::size_t i = 0; i < candidates.size(); ++i) *error += (i ? ", --" : "--") + std::string(candidates[i]->name);
  *error += ")";
  return false;
}

}  // namespace

bool parse_options(const std::vector<std::string>& args, std::span<const OptionSpec> specs, ParsedOptions* out,
                   std::string* error) {
  *out = ParsedOptions{};
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      out->operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "-h") {
      out->help = true;
      continue;
    }
    if (arg[1] != '-') {
      // A one-letter option: "-o FILE" or "-oFILE".
      const OptionSpec* spec = nullptr;
      for (const OptionSpec& s : specs)
        if (s.name[0] == arg[1] && s.name[1] == '\0') spec = &s;
      if (!spec || (!spec->takes_value && arg.size() > 2)) {
        *error = "unknown option '" + arg + "'";
        return false;
      }
      std::string name(1, arg[1]);
      if (!spec->takes_value) {
        out->flags.insert(name);
      } else if (arg.size() > 2) {
        out->add_value(name, arg.substr(2));
      } else if (i + 1 < args.size()) {
        out->add_value(name, args[++i]);
      } else {
        *error = "option '-" + name + "' needs a value";
        return false;
      }
      continue;
    }
    std::size_t eq = arg.find('=');
    std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const OptionSpec* spec = nullptr;
    if (!find_long_option(name, specs, &spec, error)) return false;
    if (!spec) {
      if (eq != std::string::npos) {
        *error = "option '--help' takes no value";
        return false;
      }
      out->help = true;
      continue;
    }
    name = spec->name;
    if (!spec->takes_value) {
      if (eq != std::string::npos) {
        *error = "option '--" + name + "' takes no value";
        return false;
      }
      out->flags.insert(name);
      continue;
    }
    if (eq != std::string::npos) {
      out->add_value(name, arg.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      out->add_value(name, args[++i]);
    } else {
      *error = "option '--" + name + "' needs a value";
      return false;
    }
  }
  return true;
}
