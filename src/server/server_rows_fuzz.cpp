// Feeds arbitrary bytes as the server's rows and texts: a COPY row split
// into fields, UTF-8 turned into CP437 texts and notes and back. Nothing
// crashes, and what comes home is CP437 that goes out again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/pg.h"
#include "server/server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string row;
  bool first = true;
  for (const auto& field : copy_split_row(bytes)) {
    if (!first) row += '\t';
    first = false;
    if (field)
      copy_append_field(row, *field);
    else
      row += "\\N";
  }
  // A row written back splits into the same fields.
  if (copy_split_row(row) != copy_split_row(bytes)) std::abort();
  // A text that came home goes out and back unchanged (less its trailing
  // blanks, which are not stored).
  std::string text = local_text(bytes);
  if (text.find('\0') != std::string::npos) std::abort();
  const std::string again = local_text(server_text(text));
  text.erase(text.find_last_not_of(' ') + 1);
  if (again != text) std::abort();
  static_cast<void>(server_note(local_note(bytes)));
  return 0;
}
