// Test support: a fresh folder for a test's files. Header-only; no test
// framework inside.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

// Makes /tmp/<prefix>XXXXXX (the X's made unique); its path, or "" when it
// cannot be made.
inline std::string make_temp_dir(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return std::string();
  return buf.data();
}
