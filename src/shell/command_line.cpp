// The command line: switches and the configuration file name.
#include "platform/flags.h"
#include "screen/screen.h"
#include "shell/shell.h"

void parse_command_line(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    // Only an argument that begins with '-' is a switch; anything else is
    // the configuration file, whatever its second letter (on this system
    // "/data/hd.ini" would otherwise turn on -D).
    if (arg.empty() || arg[0] != '-') {
      g_flags.config_file_name = alloc_string(arg.size(), arg.c_str());
      continue;
    }
    // Of -D and -N only the last switch counts: each switch clears both.
    g_flags.diagnostic_mode = 0;
    g_flags.number_mode = 0;
    char letter = arg.size() > 1 ? arg[1] : '\0';
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    switch (letter) {
      case 'D':
        g_flags.diagnostic_mode = 1;
        g_flags.number_mode = 1;
        break;
      case 'N': g_flags.number_mode = 1; break;
      case 'S': g_flags.selection_trace = 1; break;
      case 'M':
        // Monochrome: the attribute mapping for displays without colour.
        g_screen.colour_display = 0;
        g_screen.snow_check = 1;
        break;
      default: break;  // unknown switches are ignored without a message
    }
  }
}
