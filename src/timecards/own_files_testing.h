// Test support: a folder holding every file the program owns, and the names
// a report, a listing or `report -o` must be refused under. Header-only.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The program's files in one folder that is DATA, SYSTEM and the current
// folder (configuration, archive), then a link to the table and the notes
// under another letter case: each must be refused as a report's target.
inline const std::vector<std::string> kOwnFileTargets = {
    "HOURDESK.DAT", "HOURDESK.NTS", "HD_DATE.NDX",  "HD_CUST.NDX", "HD_PROJ.NDX",  "HD_TASK.NDX",  "HOURDESK.JNL",
    "HOURDESK.LCK", "HDREAD.LCK",   "HOURDESK.TBL", "TIMER.$$$",   "LASTEMP.$$$",  "HOURDESK.INI", "HOURDESK.ARK",
    "HOURDESK.RAT", "HOURDESK.UID", "HOURDESK.PUL", "table-link",  "hourdesk.nts",
};

// Gives dir every file of kOwnFileTargets that it does not hold yet (a few
// bytes each), the link table-link to HOURDESK.DAT, and hourdesk.nts as a
// second name (hard link) of HOURDESK.NTS. False when one cannot be made.
inline bool make_own_files(const std::string& dir) {
  for (const std::string& name : kOwnFileTargets) {
    const std::string path = dir + "/" + name;
    if (name == "table-link" || name == "hourdesk.nts" || std::filesystem::exists(path)) continue;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fputs(("kept " + name).c_str(), f);
    std::fclose(f);
  }
  std::filesystem::remove(dir + "/table-link");
  std::filesystem::remove(dir + "/hourdesk.nts");
  return ::symlink("HOURDESK.DAT", (dir + "/table-link").c_str()) == 0 &&
         ::link((dir + "/HOURDESK.NTS").c_str(), (dir + "/hourdesk.nts").c_str()) == 0;
}

// The names of the files that differ between two snapshots of a folder
// (name to bytes), one blank after each; "" when none does.
inline std::string changed_files(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::string out;
  for (const auto& [name, bytes] : before) {
    auto it = after.find(name);
    if (it == after.end() || it->second != bytes) out += name + " ";
  }
  for (const auto& [name, bytes] : after)
    if (!before.count(name)) out += name + " ";
  return out;
}
