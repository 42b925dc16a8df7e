// `hourdesk pull DIR`: every installation's cards from the server as one
// read-only data folder, written by the engine's own writers.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <unordered_map>
#include <vector>

#include "db/timecards/tc.h"
#include "db/timecards/tc_rebuild.h"
#include "platform/settings.h"
#include "server/pg.h"
#include "server/schema.h"
#include "server/server.h"
#include "setup/renumber.h"
#include "timecards/tables.h"

namespace {

// Gathers the cards, lists and people of several installations from the server into memory, merges
// them into one set of codes and person IDs, and writes them out as a new folder. server_pull()
// drives it: the reads fill a Pull, add_unlisted_codes(), merge_lists() and merge_people() turn
// each installation's own codes into folder codes, and write_folder() applies those maps card by
// card. The steps must run in that order, since the per-installation vectors are sized by
// read_installations() and the merges need the cards. The lists also pass through the global
// g_tables, which write_folder() encodes at the end.
constexpr std::size_t kEntryTextMax = kEntryMaxLength - 3;  // an entry's text after its code field

// The 3-character right-aligned code field of a list entry.
std::string format_code_field(int code) {
  // Padding on the left keeps the text at a fixed column: 7 gives "  7" and 42 gives " 42", so the
  // entry's text starts at its fourth byte.
  char field[16];
  std::snprintf(field, sizeof field, "%3d", code);
  return field;
}

// Its place in Pull::installations is the index that cards, code maps and people maps use. The
// categories stand in the order of the query: client, project, task, employee.
struct Installation {
  std::string id;                         // uuid as text
  std::string name;                       // UTF-8
  std::array<std::string, 4> categories;  // CP437
};

// One card as read from the server, before its codes are merged.
struct PulledCard {
  std::uint16_t installation = 0;  // index into the installations
  // Eight bytes with no terminator, so it is copied by length and not used as a C string.
  char date[8];                    // WORKDATE, blanks when the server has none
  // read_cards() admits 0 to 999 for the person and the codes and at most 9999 minutes, so 16 bits
  // hold them.
  std::int16_t person = 0, codes[3] = {0, 0, 0};
  std::int16_t minutes = 0;
  bool exported = false, erased = false, has_note = false;
  std::string note;  // the stored note text (CP437, lines joined by form feeds)
};

// The merged lists: texts (CP437) in the order first met, and for every
// installation the position each of its codes took.
struct MergedList {
  std::vector<std::string> texts;
  std::map<std::string, int> position;                         // text -> index into texts
  std::vector<std::unordered_map<int, int>> code_to_position;  // per installation
  // Offers the next free index; when the text is already there, emplace leaves the map alone and
  // the older index comes back. That is how installations merge: with "Acme" at position 0, a
  // second "Acme" under any code also gets 0, and both codes later become one.
  int add(const std::string& text) {
    auto [it, added] = position.emplace(text, static_cast<int>(texts.size()));
    if (added) texts.push_back(text);
    return it->second;
  }
};

// The state of one pull, handed from step to step. MergedList::code_to_position and people_ids are
// indexed by an installation's position, so the installations must not be reordered once read.
struct Pull {
  PgConnection db;
  ServerResult* result;
  std::vector<Installation> installations;
  std::unordered_map<std::string, std::uint16_t> installation_index;
  std::array<MergedList, 3> lists;
  std::vector<std::unordered_map<int, int>> people_ids;  // per installation: home ID -> ID in the folder
  std::vector<PulledCard> cards;

  // Returns false so that a step can set the message and give up in one return statement.
  bool fail(const std::string& message) {
    result->message = message;
    return false;
  }
  bool fail_db() { return fail(db.error()); }
};

bool parse_int(const std::optional<std::string>& text, int low, int high, int* out) {
  // An empty text has to be refused here, because strtol would read it as 0 with nothing left
  // over. On failure *out keeps its old value.
  if (!text || text->empty() || text->size() > 10) return false;
  char* end = nullptr;
  const long value = std::strtol(text->c_str(), &end, 10);
  // Trailing characters fail the whole text: "12x" stops at the x and is refused, not read as 12.
  if (*end != '\0' || value < low || value > high) return false;
  *out = static_cast<int>(value);
  return true;
}

// The order by name, then id, decides which installation comes first, and the first one supplies
// the folder's category names in write_folder().
bool read_installations(Pull& pull) {
  std::vector<PgRow> rows;
  if (!pull.db.exec("SELECT id::text, name, client_category, project_category, task_category, employee_category "
                    "FROM hourdesk_installations ORDER BY name, id",
                    {}, &rows))
    return pull.fail_db();
  // Positions are kept as 16-bit numbers, which end at 65535; the limit stays below that so that
  // no index wraps.
  if (rows.size() > 60000) return pull.fail("the server holds more installations than one folder can take");
  for (PgRow& row : rows) {
    if (row.size() != 6 || !row[0] || !row[1]) return pull.fail("bad installation row from the server");
    Installation inst;
    inst.id = *row[0];
    inst.name = *row[1];
    for (int k = 0; k < 4; ++k)
      inst.categories[static_cast<std::size_t>(k)] = local_text(row[static_cast<std::size_t>(2 + k)].value_or(""));
    pull.installation_index.emplace(inst.id, static_cast<std::uint16_t>(pull.installations.size()));
    pull.installations.push_back(std::move(inst));
  }
  // Only now is the number of installations known. read_lists() and the later steps index these
  // vectors without a check, so each installation needs its slot even when it has no lists or
  // people.
  for (MergedList& list : pull.lists) list.code_to_position.resize(pull.installations.size());
  pull.people_ids.resize(pull.installations.size());
  return true;
}

// A text as an entry can hold it.
std::string entry_text(std::string_view utf8) {
  // The cut comes after the conversion, so it counts the bytes the entry will hold. Blanks go
  // last, since the cut itself can leave one at the end; texts that differ only in trailing blanks
  // thus become one entry.
  std::string text = local_text(utf8);
  if (text.size() > kEntryTextMax) text.resize(kEntryTextMax);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Walks the installations in the same order as read_installations(), then by list and code, so the
// positions in the merged lists come out the same for the same server contents.
bool read_lists(Pull& pull) {
  std::vector<PgRow> rows;
  if (!pull.db.exec("SELECT l.installation::text, l.list, l.code, l.text FROM hourdesk_lists l "
                    "JOIN hourdesk_installations i ON i.id = l.installation ORDER BY i.name, i.id, l.list, l.code",
                    {}, &rows))
    return pull.fail_db();
  for (const PgRow& row : rows) {
    int list = 0, code = 0;
    // A row with a list outside 0 to 2 or an unusable code is passed over and does not stop the
    // pull; a card that uses such a code gets its entry from add_unlisted_codes().
    if (row.size() != 4 || !row[0] || !parse_int(row[1], 0, 2, &list) || !parse_int(row[2], 1, kMaxCode, &code))
      continue;
    auto inst = pull.installation_index.find(*row[0]);
    if (inst == pull.installation_index.end()) continue;
    MergedList& merged = pull.lists[static_cast<std::size_t>(list)];
    merged.code_to_position[inst->second][code] = merged.add(entry_text(row[3].value_or("")));
  }
  return true;
}

// Counts first to reserve the memory once, then streams the cards through COPY. The count takes in
// each stored generation while the COPY takes only an installation's current one, so fewer cards
// than counted may arrive.
bool read_cards(Pull& pull) {
  std::vector<PgRow> counted;
  if (!pull.db.exec("SELECT count(*) FROM hourdesk_timecards", {}, &counted) || counted.empty()) return pull.fail_db();
  int total = 0;
  if (!parse_int(counted[0][0], 0, 99999999, &total))
    return pull.fail("the server holds too many cards for one folder");
  pull.cards.reserve(static_cast<std::size_t>(total));
  // Rows come sorted by installation, so the index is looked up only when the id changes. The
  // empty start value makes the first row look its installation up.
  std::string last_id;
  std::uint16_t last_index = 0;
  bool bad = false;
  const bool copied = pull.db.copy_out(
      "COPY (SELECT t.installation, t.work_date, t.person, t.client, t.project, t.task, t.minutes, t.exported, "
      "t.erased, t.note FROM hourdesk_timecards t JOIN hourdesk_installations i ON i.id = t.installation "
      "AND i.generation = t.generation ORDER BY t.installation, t.generation, t.recno) TO STDOUT",
      [&](std::string_view line) {
        std::vector<std::optional<std::string>> f = copy_split_row(line);
        // The assignment inside the negation records the bad row and returns false to copy_out()
        // in one step; bad is then what tells this case apart after the copy.
        if (f.size() != 10 || !f[0]) return !(bad = true);
        if (*f[0] != last_id) {
          auto inst = pull.installation_index.find(*f[0]);
          if (inst == pull.installation_index.end()) return true;  // pushed after the installations were read
          last_id = *f[0];
          last_index = inst->second;
        }
        PulledCard card;
        card.installation = last_index;
        // Blanks first, so a NULL or a date of another shape leaves a blank WORKDATE. "2024-03-15"
        // passes the test below and becomes "20240315": four bytes from 0, two from 5, two from 8.
        std::memset(card.date, ' ', sizeof card.date);
        if (f[1] && f[1]->size() == 10 && (*f[1])[4] == '-' && (*f[1])[7] == '-') {
          const std::string& d = *f[1];
          std::memcpy(card.date, d.data(), 4);
          std::memcpy(card.date + 4, d.data() + 5, 2);
          std::memcpy(card.date + 6, d.data() + 8, 2);
        }
        int values[5] = {};
        // Limits for person, client, project, task and minutes, in the order of fields 2 to 6. A
        // NULL or a number out of range makes the row bad. The limit of 999 also keeps card.person
        // within the used array of merge_people().
        const int high[5] = {999, 999, 999, 999, 9999};
        for (int k = 0; k < 5; ++k)
          if (!parse_int(f[static_cast<std::size_t>(2 + k)], 0, high[k], &values[k])) return !(bad = true);
        card.person = static_cast<std::int16_t>(values[0]);
        for (int k = 0; k < 3; ++k) card.codes[k] = static_cast<std::int16_t>(values[1 + k]);
        card.minutes = static_cast<std::int16_t>(values[4]);
        // COPY text format writes a boolean as "t" or "f"; a NULL counts as false.
        card.exported = f[7].value_or("f") == "t";
        card.erased = f[8].value_or("f") == "t";
        if (f[9]) {
          card.note = local_note(*f[9]);
          // A note that is empty after conversion counts as no note, so write_folder() stores
          // nothing for it and leaves the memo field empty.
          card.has_note = !card.note.empty();
        }
        pull.cards.push_back(std::move(card));
        return true;
      });
  if (!copied) return pull.fail_db();
  if (bad) return pull.fail("bad timecard row from the server");
  if (pull.cards.size() > 99999999u) return pull.fail("the server holds too many cards for one folder");
  return true;
}

// Codes that cards carry but their installation's list lacks get an entry
// of their own, so that the folder's lists name every card's code.
void add_unlisted_codes(Pull& pull) {
  // Needs both the lists and the cards read, and must come before merge_lists(), which turns the
  // merged texts into entries. Afterwards each code above 0 on a card has a position.
  for (const PulledCard& card : pull.cards)
    for (int l = 0; l < 3; ++l) {
      const int code = card.codes[l];
      // Code 0 gets no entry; write_folder() carries it over as 0.
      if (code < 1) continue;
      MergedList& merged = pull.lists[static_cast<std::size_t>(l)];
      auto& map = merged.code_to_position[card.installation];
      if (map.count(code)) continue;
      // Code 57 of an installation named Office becomes "(57 of Office)". The closing bracket is
      // added after the cut, which leaves one byte for it, so a long name loses its end and not
      // the bracket.
      std::string text = "(" + std::to_string(code) + " of " + local_text(pull.installations[card.installation].name);
      if (text.size() > kEntryTextMax - 1) text.resize(kEntryTextMax - 1);
      map[code] = merged.add(text + ")");
    }
}

// The three activity lists into g_tables, sorted and renumbered by the
// rule of the code sorting utility. new_code[l][p]: the code of merged
// position p.
bool merge_lists(Pull& pull, std::array<std::vector<int>, 3>& new_code) {
  // Each merged position p first gets the provisional code p + 1, and the plan then says which
  // code that one became. If provisional code 1 turns into 4, new_code[l][0] is 4. All three lists
  // must be filled before the plan is made.
  static const char* const kWhat[3] = {"clients", "projects", "tasks"};
  for (int l = 0; l < 3; ++l) {
    const MergedList& merged = pull.lists[static_cast<std::size_t>(l)];
    // Checked before any entry of this list is appended, so the message can give the full number
    // of different texts.
    if (merged.texts.size() > static_cast<std::size_t>(kMaxListEntries))
      return pull.fail("the installations have " + std::to_string(merged.texts.size()) + " different " + kWhat[l] +
                       "; a folder holds at most " + std::to_string(kMaxListEntries));
    clear_list(l);
    for (std::size_t p = 0; p < merged.texts.size(); ++p)
      if (append_list_entry(l, format_code_field(static_cast<int>(p) + 1) + merged.texts[p]) < 0)
        return pull.fail(std::string("too many ") + kWhat[l]);
  }
  const RenumberPlan plan = plan_renumbering();
  apply_renumbering(plan);
  for (int l = 0; l < 3; ++l) {
    auto& codes = new_code[static_cast<std::size_t>(l)];
    codes.resize(pull.lists[static_cast<std::size_t>(l)].texts.size());
    for (std::size_t p = 0; p < codes.size(); ++p) codes[p] = renumbered_code(plan, l, static_cast<int>(p) + 1);
  }
  return true;
}

// People by ID and name: one ID with two names is a clash, and the second
// name gets an ID no installation uses.
bool merge_people(Pull& pull) {
  // Works in two passes: the first marks the IDs in use anywhere, the second settles clashes. Were
  // they one, a new ID could be given out that a later installation already uses.
  std::vector<PgRow> rows;
  if (!pull.db.exec("SELECT p.installation::text, p.id, p.name FROM hourdesk_people p "
                    "JOIN hourdesk_installations i ON i.id = p.installation ORDER BY i.name, i.id, p.id",
                    {}, &rows))
    return pull.fail_db();
  // Indexed by the ID itself, 0 to 999, hence 1000 places.
  std::array<bool, 1000> used{};
  struct Person {
    std::uint16_t installation;
    int id;
    std::string name;
  };
  std::vector<Person> people;
  for (const PgRow& row : rows) {
    int id = 0;
    if (row.size() != 3 || !row[0] || !parse_int(row[1], 1, 999, &id)) continue;
    auto inst = pull.installation_index.find(*row[0]);
    if (inst == pull.installation_index.end()) continue;
    used[static_cast<std::size_t>(id)] = true;
    people.push_back({inst->second, id, entry_text(row[2].value_or(""))});
  }
  // Cards may name a person that no list has. Such a card keeps its ID in write_folder(), so that
  // ID must not go to someone else.
  for (const PulledCard& card : pull.cards) used[static_cast<std::size_t>(card.person)] = true;
  // Say person 5 is Ann on the first installation and Bob on the next two. Ann keeps 5, Bob gets
  // the lowest unused ID, and the third installation finds (5, Bob) in moved and takes the same ID
  // without a second warning.
  std::map<int, std::string> folder;                 // ID -> name
  std::map<std::pair<int, std::string>, int> moved;  // (home ID, name) -> ID given
  std::map<int, std::string> first_at;               // ID -> installation that gave the name
  int next_free = 1;
  for (const Person& p : people) {
    int id = p.id;
    auto known = folder.find(id);
    if (known == folder.end()) {
      folder.emplace(id, p.name);
      first_at.emplace(id, pull.installations[p.installation].name);
    } else if (known->second != p.name) {
      auto again = moved.find({p.id, p.name});
      if (again != moved.end()) {
        id = again->second;
      } else {
        while (next_free <= 999 && used[static_cast<std::size_t>(next_free)]) ++next_free;
        // The search only moves forward, which is enough because a used ID is never released. ID 0
        // is not given out.
        if (next_free > 999) return pull.fail("no free person ID is left for the people whose IDs clash");
        id = next_free;
        used[static_cast<std::size_t>(id)] = true;
        moved.emplace(std::make_pair(p.id, p.name), id);
        folder.emplace(id, p.name);
        // known still points at the first name here: inserting into a std::map leaves its
        // iterators valid. The list names go back through server_text() for the message;
        // installation names were kept as UTF-8.
        pull.result->warnings.push_back("person " + std::to_string(p.id) + " is '" + server_text(known->second) +
                                        "' on " + first_at[p.id] + " but '" + server_text(p.name) + "' on " +
                                        pull.installations[p.installation].name + ": '" + server_text(p.name) +
                                        "' gets ID " + std::to_string(id));
      }
    }
    // Recorded for people who keep their ID as well, so write_folder() misses only those that no
    // list names.
    pull.people_ids[p.installation][p.id] = id;
  }
  if (folder.size() > static_cast<std::size_t>(kMaxListEntries))
    return pull.fail("the installations have " + std::to_string(folder.size()) + " people; a folder holds at most " +
                     std::to_string(kMaxListEntries));
  clear_list(kEmployeeList);
  // The map runs in ascending order, so the employee entries are appended sorted by ID.
  for (const auto& [id, name] : folder) append_list_entry(kEmployeeList, format_code_field(id) + name);
  return true;
}

// The folder's files, written into work (a new folder beside the target).
struct FolderWriter {
  std::string work;  // host path ending in '/'
  DbfHandle* table = nullptr;
  DbtHandle* notes = nullptr;
  // Closes what an early return in write_folder() left open. After its own closes that function
  // sets the pointers to null, so no handle is closed twice.
  ~FolderWriter() {
    if (table) static_cast<void>(dbf_close(table));
    if (notes) static_cast<void>(dbt_close(notes));
  }
  std::string path(const char* name) const { return work + name; }
};

bool write_small(const std::string& host, const std::string& data) {
  // O_EXCL makes the open fail if the name exists, and O_NOFOLLOW refuses a symbolic link; the
  // work folder is new, so neither should be met.
  int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  // A short write counts as a failure and skips the sync. The descriptor is closed either way, and
  // an error from close fails the file too.
  const bool written = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && written;
}

std::string engine_failure(const char* what) {
  return std::string("cannot write the ") + what + " (" + std::to_string(g_engine.db_error) + ")";
}

bool write_folder(Pull& pull, FolderWriter& out, const std::array<std::vector<int>, 3>& new_code,
                  const std::string& final_dir) {
  const std::string table_path = out.path(kTcTableFile), notes_path = out.path(kTcNotesFile);
  if (dbf_create(table_path, kTcFieldCount, tc_schema()) != DbStatus::Ok ||
      dbf_open(table_path, &out.table) != DbStatus::Ok) {
    // The open may not have delivered a handle, so the pointer is cleared to keep the destructor
    // of FolderWriter from closing it.
    out.table = nullptr;
    return pull.fail(engine_failure("timecard table"));
  }
  if (dbt_create(notes_path) != DbStatus::Ok || dbt_open(notes_path, &out.notes) != DbStatus::Ok) {
    out.notes = nullptr;
    return pull.fail(engine_failure("notes file"));
  }
  // Collected while the records are written, so the indexes can be built from memory without
  // reading the table again. Erased cards get a key too.
  std::vector<TcKeyCard> keys;
  keys.reserve(pull.cards.size());
  Timecard card;
  std::int32_t recno = 0;
  for (PulledCard& pulled : pull.cards) {
    // Record numbers start at 1 and follow the order of pull.cards; the append, the erase and the
    // index key must agree on them.
    ++recno;
    card.date.assign(pulled.date, 8);
    auto person = pull.people_ids[pulled.installation].find(pulled.person);
    // A person without an entry in people_ids keeps the ID from the card, which merge_people()
    // kept out of its new IDs.
    card.employee = person == pull.people_ids[pulled.installation].end() ? pulled.person : person->second;
    int codes[3];
    for (int l = 0; l < 3; ++l) {
      // Goes from the installation's code to the merged position to the folder's code: code 7 at
      // position 12 is written as new_code[l][12]. After add_unlisted_codes() only code 0 has no
      // position, and it stays 0.
      const auto& map = pull.lists[static_cast<std::size_t>(l)].code_to_position[pulled.installation];
      auto it = pulled.codes[l] > 0 ? map.find(pulled.codes[l]) : map.end();
      codes[l] = it == map.end() ? pulled.codes[l]
                                 : new_code[static_cast<std::size_t>(l)][static_cast<std::size_t>(it->second)];
    }
    card.client = codes[0];
    card.project = codes[1];
    card.task = codes[2];
    card.minutes = pulled.minutes;
    card.export_flag = pulled.exported ? 1 : 0;
    // The same Timecard serves each round, so the memo of the card before must be cleared or a
    // card without a note would point at that one's text.
    card.memo.clear();
    if (pulled.has_note) {
      char field[kMemoFieldWidth];
      if (dbt_write(out.notes, pulled.note.c_str(), field) != DbStatus::Ok)
        return pull.fail(engine_failure("notes file"));
      card.memo.assign(field, kMemoFieldWidth);
      // Swapping with an empty string gives the memory back at once, where clear() may keep it;
      // with many notes this holds the peak down.
      std::string().swap(pulled.note);
    }
    // The record has to exist before it can be marked erased. An erased card thus keeps its place
    // and its record number.
    if (dbf_append(out.table, recno, tc_record_text(card).c_str()) != DbStatus::Ok ||
        (pulled.erased && dbf_erase(out.table, recno) != DbStatus::Ok))
      return pull.fail(engine_failure("timecard table"));
    TcKeyCard key;
    key.recno = recno;
    key.employee = card.employee;
    std::memcpy(key.date, pulled.date, sizeof key.date);
    key.client = card.client;
    key.project = card.project;
    key.task = card.task;
    keys.push_back(key);
  }
  // Both files are closed before either status is looked at, so a failure of the first does not
  // leave the second open. The syncs come after the closes.
  const DbStatus table_closed = dbf_close(out.table);
  out.table = nullptr;
  const DbStatus notes_closed = dbt_close(out.notes);
  out.notes = nullptr;
  if (table_closed != DbStatus::Ok || notes_closed != DbStatus::Ok || !tc_sync_path(table_path) ||
      !tc_sync_path(notes_path))
    return pull.fail(engine_failure("timecard table"));
  std::string index_paths[4];
  for (int i = 0; i < kTcIndexCount; ++i)
    index_paths[i] = out.path(g_tcdb.index_slots[static_cast<std::size_t>(i)].file_name);
  if (tc_write_index_files(keys, 0xF, index_paths) != DbStatus::Ok) return pull.fail(engine_failure("indexes"));

  // The lists: category names of the first installation, passwords off.
  clear_passwords();
  if (!pull.installations.empty())
    for (int k = 0; k < 4; ++k) {
      // A category name that is empty on the server leaves the one in g_tables as it is; a long
      // one is cut to what the tables take.
      std::string name = pull.installations[0].categories[static_cast<std::size_t>(k)];
      if (name.size() > kCategoryNameMax) name.resize(kCategoryNameMax);
      if (!name.empty()) g_tables.category_names[static_cast<std::size_t>(k)] = name;
    }
  for (int c = 0; c < kListSlots; ++c) g_tables.subsets[static_cast<std::size_t>(c)] = ClientSubsets{};
  // Encodes g_tables as it stands, so the merged lists, the category names and the cleared
  // passwords and subsets must be in place before this line.
  if (!write_small(out.path(kTcTablesFile), encode_tables(g_tables, g_settings.password_key)))
    return pull.fail("cannot write the tables file");
  // The paths name the final folder, not the work folder the file is written in, since the folder
  // is moved after it is complete.
  if (!write_small(out.path("HOURDESK.INI"), "* A read-only folder made by hourdesk pull\r\nDATA=" + final_dir +
                                                 "\r\nSYSTEM=" + final_dir + "\r\n"))
    return pull.fail("cannot write the configuration file");
  char when[32] = {};
  const std::time_t now = std::time(nullptr);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  // This mark is what target_kind() looks for: without it a later pull would take the folder for
  // someone else's and refuse it.
  if (!write_small(out.path(kTcPulledFile), "Made by hourdesk pull from " + pull.result->server + " at " + when +
                                                "; read-only: pull again to bring it up to date.\n"))
    return pull.fail("cannot write the read-only mark");
  // Syncs the folder itself once its files are written, so that their names reach the disk as well
  // as their contents.
  if (!tc_sync_path(out.work)) return pull.fail("cannot write the folder");
  pull.result->cards = static_cast<std::int64_t>(pull.cards.size());
  return true;
}

// Removes a folder a pull made (its files; nothing below it is expected).
void remove_folder(const std::string& dir) {
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      const std::string path = dir + "/" + e->d_name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        remove_folder(path);
      else
        ::unlink(path.c_str());
    }
    ::closedir(d);
  }
  ::rmdir(dir.c_str());
}

// Missing and Empty are filled by a plain rename, Pulled is swapped with the new folder, and Other
// is refused before the server is contacted.
enum class Target { Missing, Empty, Pulled, Other };

Target target_kind(const std::string& dir) {
  // lstat does not follow links, so a symbolic link is Other even when it leads to a folder. A
  // folder that cannot be listed is Other too.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return Target::Missing;
  if (!S_ISDIR(st.st_mode)) return Target::Other;
  bool empty = true;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
    ::closedir(d);
  } else {
    return Target::Other;
  }
  if (empty) return Target::Empty;
  return ::access((dir + "/" + kTcPulledFile).c_str(), F_OK) == 0 ? Target::Pulled : Target::Other;
}

// The absolute form of dir (its parent must exist), without a trailing '/'.
std::string absolute_dir(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // Only the parent is resolved, as the folder itself may not exist yet. "out" gives parent "."
  // and base "out"; "/out" gives "/" and "out"; "/" alone has an empty base and is refused with an
  // empty result.
  const std::size_t slash = dir.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  const std::string base = slash == std::string::npos ? dir : dir.substr(slash + 1);
  char resolved[PATH_MAX];
  if (base.empty() || base == "." || base == ".." || !::realpath(parent.c_str(), resolved)) return std::string();
  std::string out = resolved;
  // realpath ends in '/' only for the root, so the test avoids a double slash there.
  if (out.back() != '/') out += '/';
  return out + base;
}

}  // namespace

// Reads and merges everything in memory before it touches the disk, so a failure up to then leaves
// the target and its parent as they were. From mkdtemp on, each path ends in remove_folder().
bool server_pull(const std::string& conninfo, const std::string& dir_given, ServerResult* result) {
  // PgConnection can be neither copied nor moved; the temporary is built directly in db, as C++17
  // guarantees for such an initializer.
  Pull pull{PgConnection{}, result, {}, {}, {}, {}, {}};
  const std::string dir = absolute_dir(dir_given);
  if (dir.empty()) return pull.fail("cannot use the folder '" + dir_given + "'");
  const Target target = target_kind(dir);
  if (target == Target::Other)
    return pull.fail(dir + " holds files that an earlier pull did not make; name a new or empty folder");

  const bool connected = pull.db.connect(conninfo);
  // Taken before the result of connect() is tested, because the name is known after a failure too
  // and the caller can then show it.
  result->server = pull.db.server_name();
  if (!connected) return pull.fail_db();
  // One snapshot of the server: pushes that commit meanwhile are not seen.
  if (!pull.db.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")) return pull.fail_db();
  std::string message;
  const int version = schema_version(pull.db, &message);
  if (version < 0) return pull.fail(message);
  if (version == 0) return pull.fail("the server holds no hourdesk schema yet; push first");
  if (version > kSchemaVersion)
    return pull.fail("the server's schema is version " + std::to_string(version) +
                     "; this hourdesk knows up to version " + std::to_string(kSchemaVersion) + ": upgrade hourdesk");
  if (!read_installations(pull) || !read_lists(pull) || !read_cards(pull)) return false;
  add_unlisted_codes(pull);
  std::array<std::vector<int>, 3> new_code;
  // g_tables is global, so it is reset before the merges fill it; otherwise what it held before
  // could end up in the tables file.
  reset_tables();
  if (!merge_lists(pull, new_code) || !merge_people(pull)) return false;
  // The status is ignored on purpose: the transaction only read, and its data is already in
  // memory.
  static_cast<void>(pull.db.exec("COMMIT"));
  result->installations = static_cast<int>(pull.installations.size());

  // Built beside the target, then moved in whole.
  std::string pattern = dir + ".pull-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, terminated buffer. A folder beside
  // the target normally shares its file system, which the rename below requires.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) return pull.fail("cannot create a folder beside " + dir);
  const std::string work = buffer.data();
  bool ok;
  {
    // The block ends the life of the writer, and with it any open handle, before the folder is
    // moved or removed.
    FolderWriter out;
    out.work = work + "/";
    ok = write_folder(pull, out, new_code, dir + "/");
  }
  if (ok) {
    ::chmod(work.c_str(), 0755);
    if (target == Target::Pulled) {
      // Both folders swap places at once: a reader sees the old folder or
      // the new one, never a part of each.
      ok = ::renameat2(AT_FDCWD, work.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0;
    } else {
      // rename may replace an empty folder but fails on one with files in it, so anything put
      // there since target_kind() looked is not overwritten.
      ok = ::rename(work.c_str(), dir.c_str()) == 0;
    }
    if (!ok) pull.fail("cannot move the new folder to " + dir + ": " + std::strerror(errno));
    // The move changes entries in the parent folder, so that folder is the one to sync; for "/out"
    // it is "/".
    const std::size_t slash = dir.rfind('/');
    tc_sync_path(slash == 0 ? "/" : dir.substr(0, slash));
  }
  // What work names now depends on the path taken: after a swap it is the old folder, after a
  // failure the new one, and after a plain rename it no longer exists and nothing is removed.
  remove_folder(work);
  return ok;
}
