// GNU-style option parsing for the commands.
#include "commands/command_options.h"

std::string ParsedOptions::value(const std::string& name, const std::string& fallback) const {
  auto it = values.find(name);
  return it == values.end() ? fallback : it->second;
}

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
        out->values[name] = arg.substr(2);
      } else if (i + 1 < args.size()) {
        out->values[name] = args[++i];
      } else {
        *error = "option '-" + name + "' needs a value";
        return false;
      }
      continue;
    }
    std::size_t eq = arg.find('=');
    std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    if (name == "help" && eq == std::string::npos) {
      out->help = true;
      continue;
    }
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& s : specs)
      if (name == s.name) spec = &s;
    if (!spec) {
      *error = "unknown option '--" + name + "'";
      return false;
    }
    if (!spec->takes_value) {
      if (eq != std::string::npos) {
        *error = "option '--" + name + "' takes no value";
        return false;
      }
      out->flags.insert(name);
      continue;
    }
    if (eq != std::string::npos) {
      out->values[name] = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      out->values[name] = args[++i];
    } else {
      *error = "option '--" + name + "' needs a value";
      return false;
    }
  }
  return true;
}
