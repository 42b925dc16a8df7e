/*
 * Turns the code lists in g_tables into the bytes of the tables file and back, and does the edits
 * that must keep codes, subsets, marks and passwords in step. Loading decodes the file into a
 * separate state and copies it to g_tables only when the whole image was read. Saving encodes all
 * of g_tables again and either replaces the file or hands the bytes to the journal of a pending
 * commit. While a first use is pending neither way writes, until finish_first_use() lifts the
 * hold. Lists end twice over, by last and by a marker in the slot after it, so code that changes
 * last must set the marker too.
 */
#include "timecards/tables.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <memory>

#include "db/file_layer.h"
#include "db/journal.h"
#include "platform/le_bytes.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "platform/settings.h"

// Before reset_tables() runs, the category names are empty and the empty lists lack their -1 end
// marker.
TablesState g_tables;

namespace {

// Looked for in the first string of a file to tell the layouts apart; the version digits after it
// are not compared.
constexpr std::string_view kFormatMark = "!HDV";
// The explicit length 8 keeps the final NUL in the view, so the header is written whole and can be
// read back as an ordinary string.
constexpr std::string_view kHeader{"!HDV2.6\0", 8};
constexpr std::array<const char*, kListCount> kDefaultNames = {"Clients", "Projects", "Tasks", "Employees"};

// Only slot 0 is reset. Later slots keep their old text and marks, so loops must stop at last or
// at the end marker.
void empty_list(CodeList& list) {
  list.last = -1;
  list.entries[0].clear();
  list.marks[0] = -1;
}

// Puts the end markers after the last entry.
void terminate_list(CodeList& list) {
  // With 500 entries, last is 499 and the marker goes to slot 500, the extra one that kListSlots
  // provides; an empty list has it in slot 0.
  auto end = static_cast<std::size_t>(list.last + 1);
  list.entries[end].clear();
  list.marks[end] = -1;
}

// Skips leading blanks and reads digits up to the first other character: "  7Acme" gives 7, and a
// field without a number gives 0. The test on v before each step holds the result to 999999 at
// most, so the int cannot overflow.
int lead_number(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  int v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && v < 100000; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// --- Writing ---------------------------------------------------------------

void put_string(std::string& out, std::string_view s) {
  // s must hold no NUL of its own: the reader would end the string there and take the rest for the
  // next item.
  out.append(s);
  out += '\0';
}

// Also writes the password flag and the administrator index, which have the same 16-bit form.
void put_count(std::string& out, std::int16_t n) {
  std::uint8_t b[2];
  put_u16(b, static_cast<std::uint16_t>(n));
  out.append(reinterpret_cast<const char*>(b), 2);
}

// Setting the top bit keeps every stored byte from being 0, which would end the string early. With
// key 5, 'A' (0x41) becomes 0x3C and is stored as 0xBC. The bit takes the place of the character's
// own top bit, so only 7-bit text comes back unchanged.
std::string scramble(std::string_view plain, std::uint8_t key) {
  std::string out(plain);
  for (char& c : out) c = static_cast<char>(static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) - key) | 0x80);
  return out;
}

// Adding the key and dropping the top bit undoes scramble(): with key 5, 0xBC gives 0xC1 and then
// 0x41, 'A'. The key must be the one used for writing.
std::string unscramble(std::string_view stored, std::uint8_t key) {
  std::string out(stored);
  for (char& c : out) c = static_cast<char>(static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) + key) & 0x7F);
  return out;
}

// --- Reading ---------------------------------------------------------------

// Reads items from a file image; once an item runs past the end (or is
// impossible) every further read fails too.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  // Text beyond keep characters is dropped, but pos_ still moves past the NUL, so an overlong name
  // or entry does not upset the items after it. Only a missing NUL or more than kTableStringMax
  // characters fails.
  bool string(std::string& out, std::size_t keep) {
    if (!ok_) return false;
    std::size_t nul = bytes_.find('\0', pos_);
    if (nul == std::string_view::npos) return fail(bytes_.size());
    if (nul - pos_ > kTableStringMax) return fail(pos_ + kTableStringMax + 1);
    out.assign(bytes_.substr(pos_, std::min(nul - pos_, keep)));
    pos_ = nul + 1;
    last_ = 0;
    return true;
  }

  // A count 0-max; anything else means a corrupt file.
  bool count(std::int16_t& out, int max) {
    if (!word(out)) return false;
    // word() has already moved past the two bytes, so the reported offset is the one just after
    // the bad count.
    if (out < 0 || out > max) return fail(pos_);
    return true;
  }

  // A 16-bit value of any sign (flags, the administrator index).
  bool word(std::int16_t& out) {
    if (!ok_) return false;
    // pos_ never passes the end of bytes_, so this unsigned subtraction cannot wrap.
    if (bytes_.size() - pos_ < 2) return fail(bytes_.size());
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes_.data() + pos_);
    out = static_cast<std::int16_t>(get_u16(b));
    pos_ += 2;
    // The second byte is the high one: a count of 300 is stored as 2C 01 and leaves 1 here.
    last_ = b[1];
    return true;
  }

  // The end-of-file message: the last byte read and where reading stopped.
  std::string message() const {
    char ch = static_cast<char>(last_);
    // Control characters, DEL and 255 are shown as a blank to keep the message on its line.
    if (last_ < 32 || last_ == 127 || last_ == 255) ch = ' ';
    char buf[80];
    // The offset is printed as two 16-bit halves: 70000 is 0x11170 and shows as 0001:1170.
    std::snprintf(buf, sizeof buf, "\nERROR: END OF TABLE FILE - %c %04X:%04X", ch,
                  static_cast<unsigned>((stop_ >> 16) & 0xFFFF), static_cast<unsigned>(stop_ & 0xFFFF));
    return buf;
  }

 private:
  // Only the first failure sets the place and the last byte, so the message names where the
  // trouble began. In an empty file at is 0, and last_ keeps its 0.
  bool fail(std::size_t at) {
    if (ok_) {
      stop_ = at;
      if (at > 0 && at <= bytes_.size()) last_ = static_cast<std::uint8_t>(bytes_[at - 1]);
    }
    ok_ = false;
    return false;
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
  std::size_t stop_ = 0;
  std::uint8_t last_ = 0;
  bool ok_ = true;
};

// Reads one list after its name. Each entry is marked as selected, and a client's projects and
// then tasks follow its entry directly, in the order encode_tables() writes them.
bool read_list_entries(Reader& in, TablesState& st, int list) {
  CodeList& l = st.lists[static_cast<std::size_t>(list)];
  std::int16_t n = 0;
  if (!in.count(n, kMaxListEntries)) return false;
  for (int j = 0; j < n; ++j) {
    auto sj = static_cast<std::size_t>(j);
    if (!in.string(l.entries[sj], kEntryMaxLength)) return false;
    l.marks[sj] = 1;
    if (list == kClientList) {
      for (std::vector<std::string>* subset : {&st.subsets[sj].projects, &st.subsets[sj].tasks}) {
        std::int16_t p = 0;
        if (!in.count(p, kMaxListEntries)) return false;
        subset->resize(static_cast<std::size_t>(p));
        for (std::string& code : *subset)
          if (!in.string(code, kSubsetCodeMax)) return false;
      }
    }
  }
  // Set only after every entry was read; a failed read returns earlier and leaves last as it was.
  l.last = static_cast<std::int16_t>(n - 1);
  terminate_list(l);
  return true;
}

// Leaves out the hooks, the prompts, last_error and first_use_pending, which do not come from the
// file. The caller must rebuild the prompts from the new names.
void copy_contents(const TablesState& from, TablesState& to) {
  to.lists = from.lists;
  to.category_names = from.category_names;
  to.subsets = from.subsets;
  to.passwords = from.passwords;
  to.passwords_on = from.passwords_on;
  to.admin_index = from.admin_index;
}

}  // namespace

void reset_tables() {
  // The hooks are set aside because assigning a fresh state would drop them.
  TablesHooks hooks = std::move(g_tables.hooks);
  g_tables = TablesState{};
  g_tables.hooks = std::move(hooks);
  for (std::size_t i = 0; i < kListCount; ++i) {
    empty_list(g_tables.lists[i]);
    g_tables.category_names[i] = kDefaultNames[i];
  }
  make_category_prompts();
}

std::string tables_file_name() { return g_settings.system_dir + "HOURDESK.TBL"; }

void clear_passwords() {
  g_tables.passwords_on = 0;
  g_tables.admin_index = 0;
  for (std::string& p : g_tables.passwords) p.clear();
}

void make_category_prompts() {
  for (std::size_t i = 0; i < kListCount; ++i) g_tables.category_prompts[i] = "@" + g_tables.category_names[i];
}

int list_count(int list) {
  if (list < 0 || list >= kListCount) return 0;
  return g_tables.lists[static_cast<std::size_t>(list)].last + 1;
}

const std::string& category_name(int list) {
  // Static, so that the reference returned for a list number out of range stays valid after the
  // call.
  static const std::string kNone;
  if (list < 0 || list >= kListCount) return kNone;
  return g_tables.category_names[static_cast<std::size_t>(list)];
}

// For the entry "  7Acme" the text is "Acme" and the code 7. Index 6 in a list of four gives
// "(code 7?)", so a listing can show a code that has no entry.
std::string code_text(int list, int index, int* code) {
  if (index >= 0 && index < list_count(list)) {
    const std::string& e = g_tables.lists[static_cast<std::size_t>(list)].entries[static_cast<std::size_t>(index)];
    if (code != nullptr) *code = lead_number(std::string_view(e).substr(0, 3));
    return e.size() > 3 ? e.substr(3) : std::string();
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "(code %d?)", index + 1);
  return buf;
}

// An index out of range, a list without subsets and a client without limits all give the same
// empty result.
std::vector<int> client_subset_codes(int client_index, int list) {
  std::vector<int> codes;
  if (client_index < 0 || client_index >= list_count(kClientList)) return codes;
  if (list != kProjectList && list != kTaskList) return codes;
  const ClientSubsets& s = g_tables.subsets[static_cast<std::size_t>(client_index)];
  for (const std::string& c : list == kProjectList ? s.projects : s.tasks) codes.push_back(lead_number(c));
  return codes;
}

int append_list_entry(int list, std::string_view entry) {
  if (list < 0 || list >= kListCount) return -1;
  CodeList& l = g_tables.lists[static_cast<std::size_t>(list)];
  if (l.last + 1 >= kMaxListEntries) return -1;
  ++l.last;
  auto at = static_cast<std::size_t>(l.last);
  l.entries[at] = std::string(entry.substr(0, kEntryMaxLength));
  l.marks[at] = 1;
  // Gives the new client no limits, whatever subsets an earlier client left in this slot.
  if (list == kClientList) g_tables.subsets[at] = ClientSubsets{};
  terminate_list(l);
  return l.last;
}

void clear_list(int list) {
  if (list < 0 || list >= kListCount) return;
  empty_list(g_tables.lists[static_cast<std::size_t>(list)]);
  if (list == kClientList)
    for (ClientSubsets& s : g_tables.subsets) s = ClientSubsets{};
}

std::string encode_tables(const TablesState& st, std::uint8_t key) {
  std::string out(kHeader);
  for (int i = 0; i < kListCount; ++i) {
    const CodeList& l = st.lists[static_cast<std::size_t>(i)];
    put_string(out, st.category_names[static_cast<std::size_t>(i)]);
    put_count(out, static_cast<std::int16_t>(l.last + 1));
    for (int j = 0; j <= l.last; ++j) {
      auto sj = static_cast<std::size_t>(j);
      put_string(out, l.entries[sj]);
      if (i != kClientList) continue;
      for (const std::vector<std::string>* subset : {&st.subsets[sj].projects, &st.subsets[sj].tasks}) {
        put_count(out, static_cast<std::int16_t>(subset->size()));
        for (const std::string& code : *subset) put_string(out, code);
      }
    }
  }
  put_count(out, st.passwords_on);
  put_count(out, st.admin_index);
  // The number of passwords is not stored: the reader takes it from the employee list, which must
  // therefore come earlier in the file.
  for (int j = 0; j < st.lists[kEmployeeList].last + 1; ++j)
    put_string(out, scramble(st.passwords[static_cast<std::size_t>(j)], key));
  return out;
}

// Fills *out as it reads, so after a failure it may hold part of the file; load_tables() passes a
// scratch state for that reason. Bytes after the last item are not looked at.
TablesStatus decode_tables(std::string_view bytes, std::uint8_t key, TablesState* out, bool* older_layout,
                           std::string* message) {
  Reader in(bytes);
  TablesState& st = *out;
  std::string first;
  bool ok = in.string(first, kTableStringMax);
  // In the older layout the first string is already list 0's name, so it is kept here and the loop
  // below does not read a name for list 0.
  bool older = ok && first.find(kFormatMark) == std::string::npos;
  if (older) st.category_names[0] = first.substr(0, kCategoryNameMax);
  for (int i = 0; ok && i < kListCount; ++i) {
    if (i > 0 || !older) ok = in.string(st.category_names[static_cast<std::size_t>(i)], kCategoryNameMax);
    ok = ok && read_list_entries(in, st, i);
  }
  if (ok && !older) {
    ok = in.word(st.passwords_on) && in.word(st.admin_index);
    for (int j = 0; ok && j < st.lists[kEmployeeList].last + 1; ++j) {
      std::string stored;
      ok = in.string(stored, kTableStringMax);
      st.passwords[static_cast<std::size_t>(j)] = unscramble(stored, key);
    }
  }
  if (older_layout != nullptr) *older_layout = older;
  if (!ok) {
    if (message != nullptr) *message = in.message();
    return TablesStatus::EndOfFile;
  }
  return TablesStatus::Ok;
}

TablesStatus load_tables() {
  g_tables.last_error.clear();
  remove_stale_table_temps();
  std::string name = tables_file_name();
  // The lists of a first use are in memory; the file follows once the
  // database exists (finish_first_use).
  // Only a missing file is a first use. The tables file is never read
  // through a symlink, and a FIFO or a device under its name (or a SYSTEM
  // setting that names a device) ends the start with its message at once.
  std::string bytes;
  switch (read_regular_file(find_existing(name), &bytes, Links::Refuse)) {
    case RegularRead::Ok: break;
    case RegularRead::Missing: return create_tables();
    case RegularRead::NotRegular:
      g_tables.last_error = "\nTABLES FILE " + name + " IS NOT A REGULAR FILE";
      return TablesStatus::OpenFailed;
    case RegularRead::Failed:
      g_tables.last_error = "\nERROR OPENING TABLES FILE " + name;
      return TablesStatus::OpenFailed;
  }
  // On the heap because the state holds thousands of strings, and apart from g_tables so that a
  // corrupt file leaves the lists in memory alone.
  auto loaded = std::make_unique<TablesState>();
  for (CodeList& l : loaded->lists) empty_list(l);
  bool older = false;
  TablesStatus st = decode_tables(bytes, g_settings.password_key, loaded.get(), &older, &g_tables.last_error);
  if (st != TablesStatus::Ok) return st;
  copy_contents(*loaded, g_tables);
  make_category_prompts();
  if (older) {
    clear_passwords();
    if (!save_tables()) return TablesStatus::OpenFailed;
  }
  return TablesStatus::Ok;
}

int save_tables() {
  // Callers see success, since the lists are kept in memory and finish_first_use() writes them
  // later.
  if (g_tables.first_use_pending) return 1;
  std::string name = tables_file_name();
  std::string bytes = encode_tables(g_tables, g_settings.password_key);
  if (replace_file(path_for_write(name), bytes)) return 1;
  g_tables.last_error = "\nERROR OPENING TABLES FILE " + name;
  if (g_tables.hooks.fatal) g_tables.hooks.fatal(g_tables.last_error);
  return 0;
}

bool tables_can_join_commit() {
  return g_engine.journal && !g_tables.first_use_pending && path_exists(tables_file_name());
}

DbStatus save_tables_in_commit() {
  const std::string name = tables_file_name();
  // A commit that cannot be joined and a failed rewrite give the same message and status. Unlike
  // save_tables(), this does not run the fatal hook, so the caller must act on the result.
  if (tables_can_join_commit() &&
      jnl_rewrite(find_existing(name), encode_tables(g_tables, g_settings.password_key)) == DbStatus::Ok)
    return DbStatus::Ok;
  g_tables.last_error = "\nERROR OPENING TABLES FILE " + name;
  return DbStatus::WriteFailed;
}

std::string tables_listing() {
  std::string out = "\nHOURDESK TABLE FILE IS '" + tables_file_name() + "'";
  char buf[64];
  for (int i = 0; i < kListCount; ++i) {
    out += "\n\n" + category_name(i) + " List:";
    for (int j = 0; j < list_count(i); ++j) {
      int code = 0;
      std::string text = code_text(i, j, &code);
      std::snprintf(buf, sizeof buf, "\n   %3d. ", code);
      out += buf + text;
      if (i != kClientList) continue;
      const ClientSubsets& s = g_tables.subsets[static_cast<std::size_t>(j)];
      for (int sub : {kProjectList, kTaskList}) {
        out += "\n            " + category_name(sub) + "# - ";
        for (const std::string& c : sub == kProjectList ? s.projects : s.tasks) {
          int unused = 0;
          // Codes start at 1 and indexes at 0. A code with no entry still gets a line: code 9
          // among four projects prints "(code 9?)".
          out += "\n              " + c + ". " + code_text(sub, lead_number(c) - 1, &unused);
        }
      }
    }
  }
  out += "\n";
  return out;
}

int finish_first_use() {
  if (!g_tables.first_use_pending) return 1;
  // Must be cleared before the call below, or save_tables() would return 1 without writing. It
  // stays cleared after a failed save, so a later save tries the file again.
  g_tables.first_use_pending = false;
  return save_tables();
}

bool system_folder_takes_files() {
  // The probe's name has the form that remove_stale_table_temps() looks for, so one left behind by
  // a killed run is removed by a later start.
  std::string probe = path_for_write(tables_file_name()) + ".XXXXXX";
  int fd = mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

void remove_stale_table_temps() {
  std::string host = path_for_write(tables_file_name());
  std::size_t slash = host.rfind('/');
  // A name without a slash means the current folder; a slash in first place means the root, whose
  // slash must be kept.
  std::string folder = slash == std::string::npos ? std::string(".") : host.substr(0, slash == 0 ? 1 : slash);
  std::string prefix = (slash == std::string::npos ? host : host.substr(slash + 1)) + ".";
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  const std::time_t now = std::time(nullptr);
  while (dirent* e = readdir(dir)) {
    std::string_view n(e->d_name);
    // The length must match exactly, so the tables file itself and longer names such as a backup's
    // are passed over.
    if (n.size() != prefix.size() + 6 || n.substr(0, prefix.size()) != prefix) continue;
    bool temp_name = true;
    for (char c : n.substr(prefix.size()))
      if (!std::isalnum(static_cast<unsigned char>(c))) temp_name = false;
    if (!temp_name) continue;
    std::string path = folder + "/" + std::string(n);
    struct stat st {};
    // lstat() does not follow links, so a symlink with a matching name is left in place, as is a
    // folder.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtime < 60) continue;
    ::unlink(path.c_str());
  }
  closedir(dir);
}

void remove_list_entry(int list, int index) {
  if (list < 0 || list >= kListCount || index < 0 || index >= list_count(list)) return;
  CodeList& l = g_tables.lists[static_cast<std::size_t>(list)];
  const auto at = static_cast<std::size_t>(index);
  // The old last index, kept because l.last drops below; it is the slot to clear in the passwords
  // and subsets.
  const auto last = static_cast<std::size_t>(l.last);
  for (std::size_t i = at; i < last; ++i) {
    l.entries[i] = std::move(l.entries[i + 1]);
    l.marks[i] = l.marks[i + 1];
  }
  --l.last;
  terminate_list(l);
  if (list == kEmployeeList) {
    for (std::size_t i = at; i < last; ++i) g_tables.passwords[i] = std::move(g_tables.passwords[i + 1]);
    g_tables.passwords[last].clear();
    // The administrator is an index, so it follows its person: with administrator 3, removing
    // entry 1 makes it 2. Removing the administrator's own entry passes the rights to entry 0.
    if (g_tables.admin_index > index)
      --g_tables.admin_index;
    else if (g_tables.admin_index == index)
      g_tables.admin_index = 0;
    // People's codes are IDs, not positions, so they must not be renumbered.
    return;
  }
  // Codes of lists 0-2 are positions: the entries after the removed one
  // take the code of their new place.
  for (std::size_t i = at; i <= static_cast<std::size_t>(l.last); ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "%3d", static_cast<int>(i) + 1);
    l.entries[i].replace(0, 3, code);
  }
  if (list == kClientList) {
    for (std::size_t i = at; i < last; ++i) g_tables.subsets[i] = std::move(g_tables.subsets[i + 1]);
    g_tables.subsets[last] = ClientSubsets{};
    return;
  }
  // A removed project or task leaves every subset; higher codes move down.
  const int removed = index + 1;
  // With code 3 removed, the subset "  2", "  3", "  5" becomes "  2", "  4": lower codes keep
  // their stored text, and higher ones are written anew, right-aligned in 3 characters.
  for (int c = 0; c < list_count(kClientList); ++c) {
    ClientSubsets& s = g_tables.subsets[static_cast<std::size_t>(c)];
    std::vector<std::string>& codes = list == kProjectList ? s.projects : s.tasks;
    std::vector<std::string> kept;
    for (const std::string& field : codes) {
      int code = lead_number(field);
      if (code == removed) continue;
      char buf[16];
      std::snprintf(buf, sizeof buf, "%3d", code > removed ? code - 1 : code);
      kept.push_back(code > removed ? std::string(buf) : field);
    }
    codes = std::move(kept);
  }
}
