// The bytes of a file for tests, fuzz targets and benchmarks: the one
// reader that every test header builds on. Header-only; no test framework
// inside.
#pragma once

#include <cstdio>
#include <string>

// The bytes of a file ("" when missing).
inline std::string read_file_bytes(const std::string& path) {
  std::string bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
  }
  return bytes;
}
