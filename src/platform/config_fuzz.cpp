// Feeds arbitrary bytes to the configuration reader as a file's text: it
// gives one of its statuses, a bad line's message names the line, and the
// settings it applies stay in their ranges; it never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/config.h"
#include "platform/paths.h"
#include "platform/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reset_settings();
  reset_paths();
  std::string message;
  ConfigStatus st = apply_config_text(std::string_view(reinterpret_cast<const char*>(data), size), &message);
  if (st == ConfigStatus::BadLine && message.find("INVALID LINE ITEM") == std::string::npos) std::abort();
  if (g_settings.timer_warn_hours < 0 || g_settings.timer_warn_hours > 9999) std::abort();
  if (g_settings.print_code != PrintCode::Automatic && g_settings.print_code != PrintCode::Cp437 &&
      g_settings.print_code != PrintCode::Utf8)
    std::abort();
  return 0;
}
