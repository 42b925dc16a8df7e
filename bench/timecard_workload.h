// The timecard workload the engine benchmarks share: 100,000 cards of 50
// employees, 200 clients, 100 projects and 100 tasks over ten years,
// entered day by day in random employee order, with their four index keys,
// the table's fields, the index files, the seek prefixes and the keys to
// delete. Every benchmark program that runs these workloads draws the same
// cards from the same seeds, so their figures compare.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "db/dbf.h"

namespace workload {

inline constexpr int kCards = 100000;
inline constexpr int kSeeks = 10000;    // prefix seeks of the seek workload
inline constexpr int kDeletes = 10000;  // date keys the delete workload removes

struct Card {
  char text[36];      // the 35 record bytes and a NUL
  char date_key[12];  // employee + work date
  char cust_key[7];   // employee + client
  char proj_key[7];   // employee + project
  char task_key[7];   // employee + task
};

inline const std::vector<Card>& cards() {
  static const std::vector<Card> all = [] {
    std::vector<Card> v(kCards);
    std::mt19937 rng(20260305);
    // A number below n (mt19937 yields 32 bits in a wider type).
    auto draw = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
    for (int i = 0; i < kCards; ++i) {
      // Ten years of days, about 27 cards a day.
      const int day = i * 3650 / kCards;
      const int year = 2016 + day / 365, month = 1 + day % 365 / 31 % 12, mday = 1 + day % 365 % 28;
      const unsigned emp = 1 + draw(50), cust = 1 + draw(200), proj = 1 + draw(100), task = 1 + draw(100);
      const unsigned minutes = 15 + draw(480);
      Card& c = v[static_cast<std::size_t>(i)];
      std::snprintf(c.text, sizeof c.text, "%04d%02d%02d%03u%03u%03u%03u%04u0", year, month, mday, emp, cust, proj,
                    task, minutes);
      std::memset(c.text + 25, 0, 10);  // no note
      std::memcpy(c.date_key, c.text + 8, 3);
      std::memcpy(c.date_key + 3, c.text, 8);
      for (auto [key, at] : {std::pair{c.cust_key, 11}, {c.proj_key, 14}, {c.task_key, 17}}) {
        std::memcpy(key, c.text + 8, 3);
        std::memcpy(key + 3, c.text + at, 3);
      }
    }
    return v;
  }();
  return all;
}

// The timecard table's fields, as a chain for dbf_create.
inline const FieldSpec* timecard_fields() {
  static const FieldSpec f[8] = {
      {"WORKDATE", 'D', 8, 0, &f[1]}, {"EMPNUM", 'N', 3, 0, &f[2]},   {"CUSTCODE", 'N', 3, 0, &f[3]},
      {"PROJCODE", 'N', 3, 0, &f[4]}, {"TASKCODE", 'N', 3, 0, &f[5]}, {"WORKTIME", 'N', 4, 0, &f[6]},
      {"IOFLAG", 'N', 1, 0, &f[7]},   {"NOTES", 'M', 10, 0, nullptr},
  };
  return f;
}
inline constexpr int kFields = 8;

inline const char* const kIndexNames[4] = {"HD_DATE.NDX", "HD_CUST.NDX", "HD_PROJ.NDX", "HD_TASK.NDX"};
inline const char* const kIndexExprs[4] = {"EMP+WORKDATE", "EMP+CUSTCODE", "EMP+PROJCODE", "EMP+TASKCODE"};
inline constexpr int kKeyLengths[4] = {11, 6, 6, 6};

// The four keys of a card, in the order of kIndexNames.
inline const char* card_key(const Card& c, int index) {
  const char* const keys[4] = {c.date_key, c.cust_key, c.proj_key, c.task_key};
  return keys[index];
}

// The seek workload's prefixes: employee + year + month, 9 characters.
inline const std::vector<std::string>& seek_prefixes() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> v;
    std::mt19937 rng(4);
    for (int i = 0; i < kSeeks; ++i) {
      char p[16];
      std::snprintf(p, sizeof p, "%03u%04u%02u", 1 + static_cast<unsigned>(rng() % 50),
                    2016 + static_cast<unsigned>(rng() % 10), 1 + static_cast<unsigned>(rng() % 12));
      v.push_back(p);
    }
    return v;
  }();
  return all;
}

// The delete workload's cards (0-based; record number = index + 1).
inline const std::vector<int>& delete_victims() {
  static const std::vector<int> all = [] {
    std::mt19937 rng(5);
    std::vector<int> order(kCards);
    for (int i = 0; i < kCards; ++i) order[static_cast<std::size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    return std::vector<int>(order.begin(), order.begin() + kDeletes);
  }();
  return all;
}

}  // namespace workload
