#include "db/timecards/tc_rebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "db/journal.h"
#include "db/ndx_build.h"
#include "db/timecards/tc.h"
#include "platform/data_lock.h"
#include "platform/paths.h"

const TcReplacement kTcReplacements[kTcReplacementCount] = {
    {"PACKTEMP.DAT", "HOURDESK.DAT"}, {"TMPNOTE.NTS", "HOURDESK.NTS"}, {"HD_DATE.PCK", "HD_DATE.NDX"},
    {"HD_CUST.PCK", "HD_CUST.NDX"},   {"HD_PROJ.PCK", "HD_PROJ.NDX"},  {"HD_TASK.PCK", "HD_TASK.NDX"},
};

namespace {

// Temporary names of tc_rebuild_indexes.
const char* const kRebuildNames[kTcIndexCount] = {"HD_DATE.$$$", "HD_CUST.$$$", "HD_PROJ.$$$", "HD_TASK.$$$"};

// value % 1000 as three digits, 000 for a negative one.
void put_code(char* out, int value) {
  value %= 1000;
  std::memcpy(out, kTcThreeDigits.text[value < 0 ? 0 : value], 3);
}

// The key of a card in index i, as tc_build_key makes it.
void card_key(const TcKeyCard& card, int index, char* out) {
  put_code(out, card.employee);
  if (index == kIndexDate) {
    const char* d = card.date;
    if (d[0] != ' ' && d[7] != ' ' && d[7] != '\0') {
      std::memcpy(out + 3, d, 8);  // nothing to trim
      return;
    }
    // tc_build_key trims blanks and zero-fills to the left.
    int len = 8;
    int begin = 0;
    while (begin < len && d[begin] == ' ') ++begin;
    int end = len;
    while (end > begin && (d[end - 1] == ' ' || d[end - 1] == '\0')) --end;
    int n = end - begin;
    std::memset(out + 3, '0', static_cast<std::size_t>(8 - n));
    std::memcpy(out + 3 + (8 - n), d + begin, static_cast<std::size_t>(n));
    return;
  }
  put_code(out + 3, index == kIndexClient ? card.client : index == kIndexProject ? card.project : card.task);
}

// The key of a card in index i as the number its digits spell; false when
// the date is not digits (the key is then not a number).
bool card_key_number(const TcKeyCard& card, int index, std::uint64_t* number) {
  const auto code = [](int value) { return static_cast<std::uint64_t>(std::max(value % 1000, 0)); };
  if (index != kIndexDate) {
    *number = code(card.employee) * 1000 + code(index == kIndexClient    ? card.client
                                                : index == kIndexProject ? card.project
                                                                         : card.task);
    return true;
  }
  // The date trimmed as card_key trims it; the zeros it fills in add nothing.
  const char* d = card.date;
  int begin = 0, end = 8;
  while (begin < end && d[begin] == ' ') ++begin;
  while (end > begin && (d[end - 1] == ' ' || d[end - 1] == '\0')) --end;
  std::uint64_t date = 0;
  for (int b = begin; b < end; ++b) {
    if (d[b] < '0' || d[b] > '9') return false;
    date = date * 10 + static_cast<std::uint64_t>(d[b] - '0');
  }
  *number = code(card.employee) * 100000000 + date;
  return true;
}

// The date of a card as a number when its eight bytes are all digits (the
// usual date, nothing to trim); false otherwise.
bool eight_digit_date(const TcKeyCard& card, std::uint64_t* number) {
  if (!tc_eight_digits(card.date)) return false;
  std::uint64_t v = 0;
  for (char c : card.date) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  *number = v;
  return true;
}

// Pairs for cards whose keys pairs_of fills in: the record numbers, the
// same in every index, taken once.
NdxPairs pairs_for(const std::vector<TcKeyCard>& cards) {
  NdxPairs pairs;
  pairs.recnos.resize(cards.size());
  for (std::size_t k = 0; k < cards.size(); ++k) pairs.recnos[k] = cards[k].recno;
  return pairs;
}

// The pairs of index i for cards, in pairs (made by pairs_for(cards), its
// room kept from one index to the next): the keys as numbers, or, where
// one is not digits, as text.
NdxPairs& pairs_of(const std::vector<TcKeyCard>& cards, int i, NdxPairs& pairs) {
  const IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
  const std::size_t kl = static_cast<std::size_t>(slot.key_length);
  pairs.key_length = slot.key_length;
  pairs.keys.clear();
  pairs.numbers.resize(cards.size());
  std::uint64_t* number = pairs.numbers.data();
  bool numbers = true;
  if (i == kIndexDate) {
    // The usual date needs no trimming: card_key_number only for the rest.
    // The cards of a day mostly follow one another: a date the same as the
    // last card's is not read again.
    std::uint64_t last_bytes = 0, last_date = 0;
    bool have_last = false;
    for (std::size_t k = 0; numbers && k < cards.size(); ++k) {
      std::uint64_t bytes = 0;
      std::memcpy(&bytes, cards[k].date, sizeof bytes);
      if (!have_last || bytes != last_bytes) {
        have_last = eight_digit_date(cards[k], &last_date);  // false: not all digits, card_key_number below
        last_bytes = bytes;
      }
      const int employee = cards[k].employee;
      if (have_last && employee >= 0 && employee <= 999)
        number[k] = static_cast<std::uint64_t>(employee) * 100000000 + last_date;
      else
        numbers = card_key_number(cards[k], i, &number[k]);
    }
  } else {
    const int TcKeyCard::*code = i == kIndexClient    ? &TcKeyCard::client
                                 : i == kIndexProject ? &TcKeyCard::project
                                                      : &TcKeyCard::task;
    for (std::size_t k = 0; k < cards.size(); ++k) {
      const int employee = cards[k].employee, value = cards[k].*code;
      if (employee >= 0 && employee <= 999 && value >= 0 && value <= 999)
        number[k] = static_cast<std::uint64_t>(employee) * 1000 + static_cast<std::uint64_t>(value);
      else
        static_cast<void>(card_key_number(cards[k], i, &number[k]));
    }
  }
  if (numbers) return pairs;
  pairs.numbers.clear();
  pairs.keys.resize(cards.size() * kl);
  char* out = pairs.keys.data();
  for (std::size_t k = 0; k < cards.size(); ++k) card_key(cards[k], i, out + k * kl);
  return pairs;
}

// tc_field_number of the width bytes at text, worked out in place: it is
// taken for every field of every record.
template <int width>
int field_number(const char* text) {
  if (width == 3 && text[0] >= '0' && text[0] <= '9' && text[1] >= '0' && text[1] <= '9' && text[2] >= '0' &&
      text[2] <= '9')
    return (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
  int i = 0;
  while (i < width && text[i] == ' ') ++i;
  bool negative = false;
  if (i < width && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int value = 0;
  while (i < width && text[i] >= '0' && text[i] <= '9') value = value * 10 + (text[i++] - '0');
  return negative ? -value : value;
}

// Bytes of the table's record buffer while every record is read in order.
constexpr std::uint16_t kScanBuffer = 60 * 1024;

// The key material of every record of the open table (buffered ones
// included), read through a large record buffer; the table's own buffer
// size is put back after.
DbStatus read_key_cards(std::vector<TcKeyCard>& cards) {
  DbfHandle* table = g_tcdb.tc_table;
  const std::int32_t count = tc_record_count(table);
  cards.clear();
  cards.reserve(static_cast<std::size_t>(count));
  const std::uint16_t normal = table->buffer_size;
  if (DbStatus st = dbf_set_buffer_size(table, kScanBuffer); st != DbStatus::Ok) return st;
  char text[kTcRecordText + 1];
  DbStatus st = DbStatus::Ok;
  for (std::int32_t r = 1; r <= count && st == DbStatus::Ok; ++r) {
    int deleted = 0;
    st = dbf_read(table, r, text, &deleted);
    if (st == DbStatus::Ok) cards.push_back(tc_key_card_of_record(text, r));
  }
  if (DbStatus put_back = dbf_set_buffer_size(table, normal); st == DbStatus::Ok) st = put_back;
  return st;
}

bool sync_folder_of(const std::string& host) { return engine_files().sync_dir(folder_of(host).c_str()) == 0; }

}  // namespace

TcKeyCard tc_key_card(const Timecard& card, std::int32_t recno) {
  TcKeyCard k;
  tc_key_card_into(card, recno, k);
  return k;
}

void tc_key_card_into(const Timecard& card, std::int32_t recno, TcKeyCard& k) {
  k.recno = recno;
  k.employee = card.employee;
  if (card.date.size() >= sizeof k.date) {
    std::memcpy(k.date, card.date.data(), sizeof k.date);
  } else {
    std::memset(k.date, ' ', sizeof k.date);
    std::memcpy(k.date, card.date.data(), card.date.size());
  }
  k.client = card.client;
  k.project = card.project;
  k.task = card.task;
}

// Where the record text's fields start (see tc_parse_record).
constexpr int kEmployeeAt = 8, kClientAt = 11, kProjectAt = 14, kTaskAt = 17, kMinutesAt = 20, kFlagAt = 24,
              kMemoAt = 25;

TcKeyCard tc_key_card_of_record(const char* text, std::int32_t recno) {
  TcKeyCard k;
  k.recno = recno;
  // The date ends at a NUL like the text it came from; blanks fill it.
  std::memset(k.date, ' ', sizeof k.date);
  for (std::size_t i = 0; i < sizeof k.date && text[i] != '\0'; ++i) k.date[i] = text[i];
  k.employee = field_number<3>(text + kEmployeeAt);
  k.client = field_number<3>(text + kClientAt);
  k.project = field_number<3>(text + kProjectAt);
  k.task = field_number<3>(text + kTaskAt);
  return k;
}

bool tc_normal_record(const char* text, char* out) {
  // The usual record, a date of eight characters and every code and the
  // minutes in digits, is its own normal form up to the flag.
  static_assert(kFlagAt - kEmployeeAt == 16);
  if (tc_date_length(text) == 8 && tc_eight_digits(text + kEmployeeAt) && tc_eight_digits(text + kEmployeeAt + 8)) {
    std::memcpy(out, text, kFlagAt);
  } else {
    std::size_t date = 0;
    while (date < 8 && text[date] != '\0') ++date;
    std::memcpy(out, text, date);
    std::memset(out + date, ' ', 8 - date);
    // Each code as three digits, 000 for a negative one (none is wider).
    for (int at : {kEmployeeAt, kClientAt, kProjectAt, kTaskAt})
      std::memcpy(out + at, kTcThreeDigits.text[std::max(field_number<3>(text + at), 0)], 3);
    // The minutes as four digits, within 0 .. 9999.
    int minutes = std::clamp(field_number<4>(text + kMinutesAt), 0, 9999);
    for (int i = 3; i >= 0; --i, minutes /= 10) out[kMinutesAt + i] = static_cast<char>('0' + minutes % 10);
  }
  out[kFlagAt] = field_number<1>(text + kFlagAt) == 1 ? '1' : '0';
  // Most cards have no note: ten NULs.
  static constexpr char kNoMemo[kMemoFieldWidth] = {};
  std::int32_t block = 0;
  const bool note = std::memcmp(text + kMemoAt, kNoMemo, kMemoFieldWidth) != 0 &&
                    dbt_reference(std::string_view(text + kMemoAt, kMemoFieldWidth), &block) == MemoRef::Block;
  if (note)
    std::memcpy(out + kMemoAt, text + kMemoAt, kMemoFieldWidth);
  else
    std::memset(out + kMemoAt, '\0', kMemoFieldWidth);
  return note;
}

void tc_exported_record(const char* text, char* out) {
  static_cast<void>(tc_normal_record(text, out));
  out[kFlagAt] = '1';
}

bool tc_record_exported(const char* text) { return field_number<1>(text + kFlagAt) == 1; }

std::string tc_data_host_path(const char* name) { return path_for_write(tc_data_path(name)); }

bool tc_sync_path(const std::string& host_path) {
  FileLayer& files = engine_files();
  const int fd = files.open_with(host_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) return false;
  bool ok = files.sync(fd) == 0;
  return files.close(fd) == 0 && ok;
}

DbStatus tc_write_index_files(const std::vector<TcKeyCard>& cards, unsigned which, const std::string (&host_paths)[4]) {
  NdxPairs pairs = pairs_for(cards);  // room kept from one index to the next
  NdxBuildRoom room;
  for (int i = 0; i < kTcIndexCount; ++i) {
    if (!(which & (1u << i))) continue;
    const IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
    DbStatus st =
        ndx_build(host_paths[i], slot.expression.c_str(), slot.key_type, pairs_of(cards, i, pairs), true, &room);
    if (st != DbStatus::Ok) return st;
  }
  return DbStatus::Ok;
}

DbStatus tc_rebuild_indexes(unsigned which) {
  which &= (1u << kTcIndexCount) - 1;
  if (which == 0) return DbStatus::Ok;
  if (!g_tcdb.tc_table || g_tcdb.tc_table->state == kDbfFree) return DbStatus::Fail;
  // What is pending is committed first: the old index files are about to
  // be replaced, and their handles must have nothing left to write.
  if (DbStatus committed = tc_commit_save(); committed != DbStatus::Ok) return committed;
  // The old handles go first: their page caches are no use to the build,
  // and every named index is opened again below, on its new file or, after
  // a failure, on its old one.
  for (int i = 0; i < kTcIndexCount; ++i) {
    IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
    if (!(which & (1u << i)) || !slot.handle) continue;
    if (slot.handle->in_use) static_cast<void>(ndx_close(slot.handle));  // nothing of it is pending
    slot.handle = nullptr;
  }
  std::vector<TcKeyCard> cards;
  DbStatus st = read_key_cards(cards);
  std::string temps[4];
  for (int i = 0; i < kTcIndexCount; ++i) temps[i] = tc_data_host_path(kRebuildNames[i]);
  if (st == DbStatus::Ok) st = tc_write_index_files(cards, which, temps);
  CommitExclusion readers_out;  // no reader sees some indexes renamed in and others not
  for (int i = 0; i < kTcIndexCount && st == DbStatus::Ok; ++i) {
    if (!(which & (1u << i))) continue;
    IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
    std::string final_dos = tc_data_path(slot.file_name);
    if (engine_files().rename(temps[i].c_str(), path_for_write(final_dos).c_str()) != 0) {
      st = DbStatus::Fail;
      break;
    }
    static_cast<void>(sync_folder_of(temps[i]));
    st = ndx_open(find_existing(final_dos), &slot.handle);
    if (st != DbStatus::Ok) {
      slot.handle = nullptr;
      break;
    }
    // Its writes are part of the commits again.
    jnl_track(slot.handle->fd, find_existing(final_dos));
    slot.key_count = static_cast<std::int32_t>(cards.size());
  }
  for (int i = 0; i < kTcIndexCount; ++i)
    if (which & (1u << i)) engine_files().remove(temps[i].c_str());
  // After a failure every index named is open again, on its new file or,
  // where the rename did not happen, on the old one.
  for (int i = 0; i < kTcIndexCount; ++i) {
    IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
    if (!(which & (1u << i)) || slot.handle) continue;
    const std::string file = find_existing(tc_data_path(slot.file_name));
    if (ndx_open(file, &slot.handle) != DbStatus::Ok)
      slot.handle = nullptr;
    else
      jnl_track(slot.handle->fd, file);
  }
  return st;
}

DbStatus tc_commit_with_rebuilt_indexes(unsigned which) {
  static const std::vector<TcKeyCard> kNone;
  return tc_commit_with_rebuilt_indexes(which, kNone);
}

DbStatus tc_commit_with_rebuilt_indexes(unsigned which, const std::vector<TcKeyCard>& given) {
  which &= (1u << kTcIndexCount) - 1;
  if (!g_tcdb.tc_table || g_tcdb.tc_table->state == kDbfFree) return DbStatus::Fail;
  // Without the journal there is no single commit to join: the indexes
  // are rebuilt after it.
  if (!g_engine.journal) {
    DbStatus st = tc_commit_save();
    return st == DbStatus::Ok ? tc_rebuild_indexes(which) : st;
  }
  // Nothing of this commit may reach the files without the rest: every
  // failure drops what is pending, so that a later save cannot commit
  // records without their keys.
  const auto abandon = [](DbStatus st) {
    tc_abandon_save();
    return st;
  };
  std::vector<TcKeyCard> read;
  const bool trusted = !given.empty() && static_cast<std::int64_t>(given.size()) == tc_record_count(g_tcdb.tc_table);
  if (!trusted)
    if (DbStatus st = read_key_cards(read); st != DbStatus::Ok) return abandon(st);
  const std::vector<TcKeyCard>& cards = trusted ? given : read;
  for (int i = 0; i < kTcIndexCount; ++i) {
    const IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
    if ((which & (1u << i)) && (!slot.handle || !slot.handle->in_use)) return abandon(DbStatus::Fail);
  }
  // Each new index goes over its file through the journal, one at a time
  // and a run of pages at a time as it is laid out (no image of it in
  // memory), and its handle is dropped unwritten: what it holds describes
  // the old file.
  NdxPairs pairs = pairs_for(cards);
  NdxBuildRoom room;
  for (int i = 0; i < kTcIndexCount; ++i) {
    if (!(which & (1u << i))) continue;
    IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
    FileLayer& files = engine_files();
    const int fd = slot.handle->fd;
    // A longer file keeps its length: the pages past the new page count
    // are zeroed (unused; new pages are taken from the page count on). Its
    // length is the one before the new index's first byte.
    const std::int64_t length = files.size(fd);
    std::int64_t end = 0;  // bytes of the new index written
    bool no_length = false, short_write = false;
    const NdxPut put = [&](std::size_t offset, const std::uint8_t* bytes, std::size_t n) {
      if (length < 0) {
        no_length = true;
        return false;
      }
      if (files.write_at(fd, static_cast<std::int64_t>(offset), bytes, n) != static_cast<long>(n)) {
        short_write = true;
        return false;
      }
      end = static_cast<std::int64_t>(offset + n);
      return true;
    };
    DbStatus st = ndx_build_runs(slot.expression.c_str(), slot.key_type, pairs_of(cards, i, pairs), put, &room);
    if (no_length) st = DbStatus::Fail;
    if (st != DbStatus::Ok && !short_write) return abandon(st);
    static constexpr std::uint8_t kZeros[64 * 1024] = {};
    for (std::int64_t at = end; !short_write && at < length; at += static_cast<std::int64_t>(sizeof kZeros)) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(length - at, sizeof kZeros));
      short_write = files.write_at(fd, at, kZeros, n) != static_cast<long>(n);
    }
    ndx_discard(slot.handle);
    slot.handle = nullptr;
    if (short_write) return abandon(DbStatus::WriteFailed);
  }
  // One commit: on failure every file is as before and every handle open again.
  if (DbStatus st = tc_commit_save(); st != DbStatus::Ok) return st;
  DbStatus st = DbStatus::Ok;
  for (int i = 0; i < kTcIndexCount; ++i) {
    if (!(which & (1u << i))) continue;
    IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
    const std::string file = find_existing(tc_data_path(slot.file_name));
    if (ndx_open(file, &slot.handle) != DbStatus::Ok) {
      slot.handle = nullptr;
      st = DbStatus::Fail;
      continue;
    }
    jnl_track(slot.handle->fd, file);
    slot.key_count = static_cast<std::int32_t>(cards.size());
  }
  return st;
}

bool tc_replace_files() {
  FileLayer& files = engine_files();
  const std::string marker = tc_data_host_path(kTcReplaceMarker);
  static const char kText[] = "REPLACE\r\n";
  CommitExclusion readers_out;  // readers see the old files or the new ones, never a mix
  if (!replace_file(files, marker, std::string_view(kText, sizeof kText - 1), 0600)) return false;
  for (const TcReplacement& r : kTcReplacements) {
    std::string from = find_existing(tc_data_path(r.temp_name));
    if (files.rename(from.c_str(), path_for_write(tc_data_path(r.final_name)).c_str()) != 0) return false;
  }
  if (!sync_folder_of(marker)) return false;
  if (files.remove(marker.c_str()) != 0) return false;
  return sync_folder_of(marker);
}

namespace {

constexpr std::string_view kRenameMarker = "RENAME\r\n";

// True when temp is a temporary of target as create_temp names them.
bool temporary_of(const std::string& temp, const std::string& target) {
  if (temp.size() != target.size() + 7 || temp.compare(0, target.size(), target) != 0 || temp[target.size()] != '.')
    return false;
  return std::all_of(temp.begin() + static_cast<long>(target.size()) + 1, temp.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// The pairs a rename marker lists; false when it is not one.
bool parse_renames(const std::string& text, std::vector<std::pair<std::string, std::string>>& out) {
  if (text.compare(0, kRenameMarker.size(), kRenameMarker) != 0) return false;
  std::size_t at = kRenameMarker.size();
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    const std::size_t tab = text.find('\t', at);
    if (end == std::string::npos || tab == std::string::npos || tab > end) return false;
    std::string from = text.substr(at, tab - at), to = text.substr(tab + 1, end - tab - 1);
    // Only a temporary of its own target is ever renamed.
    if (!temporary_of(from, to)) return false;
    out.emplace_back(std::move(from), std::move(to));
    at = end + 2;
  }
  return true;
}

std::string absolute_path(const std::string& host) {
  char* real = ::realpath(folder_of(host).c_str(), nullptr);
  if (!real) return host;
  std::string out = real;
  std::free(real);
  return (out == "/" ? out : out + "/") + name_of(host);
}

}  // namespace

bool tc_rename_all(const std::vector<std::pair<std::string, std::string>>& renames) {
  FileLayer& files = engine_files();
  std::string text(kRenameMarker);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [from, to] : renames) {
    pairs.emplace_back(absolute_path(from), absolute_path(to));
    if (!temporary_of(pairs.back().first, pairs.back().second)) return false;
    text += pairs.back().first + "\t" + pairs.back().second + "\r\n";
  }
  // Every temporary's name is on the disk before the marker says to
  // finish the renames: one missing at the next open would be skipped.
  std::set<std::string> folders;  // each synced once
  for (const auto& [from, to] : pairs) folders.insert(folder_of(from));
  for (const std::string& folder : folders)
    if (files.sync_dir(folder.c_str()) != 0) return false;
  const std::string marker = tc_data_host_path(kTcReplaceMarker);
  if (!replace_file(files, marker, text, 0600)) return false;
  for (const auto& [from, to] : pairs)
    if (files.rename(from.c_str(), to.c_str()) != 0) return false;
  for (const std::string& folder : folders)
    if (files.sync_dir(folder.c_str()) != 0) return false;
  if (files.remove(marker.c_str()) != 0) return false;
  return sync_folder_of(marker);
}

void tc_finish_replacement() {
  if (!path_exists(tc_data_path(kTcReplaceMarker))) return;
  FileLayer& files = engine_files();
  CommitExclusion readers_out;
  std::string marker = find_existing(tc_data_path(kTcReplaceMarker));
  std::string text;
  {
    const int fd = files.open_with(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) return;
    char buf[4096];
    for (long got; (got = files.read_at(fd, static_cast<std::int64_t>(text.size()), buf, sizeof buf)) > 0;)
      text.append(buf, static_cast<std::size_t>(got));
    files.close(fd);
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  if (parse_renames(text, pairs)) {
    for (const auto& [from, to] : pairs) {
      struct stat st {};
      if (::lstat(from.c_str(), &st) != 0) continue;
      if (files.rename(from.c_str(), to.c_str()) != 0) return;  // the marker stays: the next open tries again
    }
    for (const auto& [from, to] : pairs)
      if (files.sync_dir(folder_of(to).c_str()) != 0) return;
    if (files.remove(marker.c_str()) == 0) static_cast<void>(sync_folder_of(marker));
    return;
  }
  for (const TcReplacement& r : kTcReplacements) {
    std::string temp_dos = tc_data_path(r.temp_name);
    if (!path_exists(temp_dos)) continue;
    if (files.rename(find_existing(temp_dos).c_str(), path_for_write(tc_data_path(r.final_name)).c_str()) != 0)
      return;  // the marker stays: the next open tries again
  }
  if (!sync_folder_of(marker)) return;
  files.remove(marker.c_str());
  static_cast<void>(sync_folder_of(marker));
}
