// Whole-file rewrites of small files (the tables file, TIMER.$$$,
// LASTEMP.$$$): the new contents go to a new file beside the old one,
// created exclusively (never through an existing name or a symlink),
// synced, and renamed over the old file, and the folder is synced. A
// crash or a failure at any point leaves the old file as it was.
#pragma once

#include <string>
#include <string_view>

// Writes data to a new file beside host (host + ".XXXXXX", mode 0600) and
// renames it over host. False on any failure; the temporary is then gone
// and host untouched.
bool replace_file(const std::string& host, std::string_view data);
