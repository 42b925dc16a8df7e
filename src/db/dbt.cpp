#include "db/dbt.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "db/engine_internal.h"

namespace {

constexpr int kBlock = 512;
constexpr int kWriteBuffer = kBlock + 5;  // a block plus the most one input character adds
constexpr int kLineBreakAt = 66;
constexpr std::uint8_t kEndMark = 0x1A;
constexpr std::uint8_t kStoredCr = 0x8D;

bool in_use(const DbtHandle& h) { return h.in_use != 0; }
bool valid(const DbtHandle* dbt) { return slot_in_use(g_engine.memos, dbt, in_use); }

// CR LF, each byte compared with its high bit cleared.
bool line_end_at(const unsigned char* p) { return (p[0] & 0x7F) == 0x0D && (p[1] & 0x7F) == 0x0A; }

}  // namespace

DbStatus dbt_create(const std::string& path) {
  std::uint8_t header[kBlock] = {};
  put_u32(header, 1);
  return create_with(path, header, sizeof header, 4001, 4002);
}

DbStatus dbt_open(const std::string& path, DbtHandle** out) {
  DbtHandle* dbt = free_slot(g_engine.memos, in_use);
  if (!dbt) return db_fail(4101, DbStatus::Fail);
  FileLayer& files = engine_files();
  const int fd = files.open_rw(path.c_str());
  if (fd < 0) return db_fail(4102, DbStatus::Fail);
  std::uint8_t header[4];
  const std::int64_t size = files.size(fd);
  if (files.read_at(fd, 0, header, sizeof header) != 4 || size < 4) {
    files.close(fd);
    return db_fail(4103, DbStatus::Fail);
  }
  // Texts go after every block the file already holds, whatever the header
  // says: a header not updated before a crash must not make new texts
  // overwrite old ones, and no text lives past the file's end.
  const std::int64_t blocks = (size + kBlock - 1) / kBlock;
  dbt->fd = fd;
  dbt->in_use = 1;
  dbt->header_next_free = static_cast<std::int32_t>(get_u32(header));
  dbt->next_free = static_cast<std::int32_t>(blocks);
  *out = dbt;
  return DbStatus::Ok;
}

namespace {
// Writes the next free block into the header when it changed.
DbStatus write_header(DbtHandle* dbt) {
  if (dbt->next_free == dbt->header_next_free) return DbStatus::Ok;
  std::uint8_t header[4];
  put_u32(header, static_cast<std::uint32_t>(dbt->next_free));
  if (engine_files().write_at(dbt->fd, 0, header, sizeof header) != 4) return db_fail(4201, DbStatus::WriteFailed);
  dbt->header_next_free = dbt->next_free;
  return DbStatus::Ok;
}
}  // namespace

void dbt_discard(DbtHandle* dbt) {
  if (!valid(dbt)) return;
  const int fd = dbt->fd;
  *dbt = DbtHandle{};
  engine_files().close(fd);
}

DbStatus dbt_flush(DbtHandle* dbt) {
  if (!valid(dbt)) return db_fail(4290, DbStatus::Fail);
  return write_header(dbt);
}

DbStatus dbt_close(DbtHandle* dbt) {
  if (!valid(dbt)) return db_fail(4290, DbStatus::Fail);
  FileLayer& files = engine_files();
  dbt->in_use = 0;
  DbStatus st = write_header(dbt);
  const int fd = dbt->fd;
  *dbt = DbtHandle{};
  if (files.close(fd) != 0 && st == DbStatus::Ok) st = db_fail(4202, DbStatus::Fail);
  return st;
}

MemoRef dbt_reference(std::string_view field, std::int32_t* block) {
  std::int64_t n = 0;
  bool digit = false;
  for (std::size_t i = 0; i < field.size() && i < static_cast<std::size_t>(kMemoFieldWidth); ++i) {
    const char c = field[i];
    if (c == ' ' || c == '\0') continue;
    if (c < '0' || c > '9') return MemoRef::Bad;
    n = n * 10 + (c - '0');
    digit = true;
  }
  if (!digit) return MemoRef::None;
  if (n < 1 || n > 0x7FFFFFFF) return MemoRef::Bad;
  *block = static_cast<std::int32_t>(n);
  return MemoRef::Block;
}

bool dbt_looks_whole(DbtHandle* dbt) {
  if (!valid(dbt)) return false;
  FileLayer& files = engine_files();
  const std::int64_t size = files.size(dbt->fd);
  if (size < 4 || dbt->header_next_free != (size + kBlock - 1) / kBlock) return false;
  if (size <= kBlock) return true;
  std::uint8_t buf[kBlock];
  const std::int64_t at = (size - 1) / kBlock * kBlock;
  const long got = files.read_at(dbt->fd, at, buf, static_cast<std::size_t>(size - at));
  return got == size - at && std::memchr(buf, kEndMark, static_cast<std::size_t>(got)) != nullptr;
}

DbStatus dbt_reserve(DbtHandle* dbt, std::int32_t block) {
  if (!valid(dbt)) return db_fail(4290, DbStatus::Fail);
  if (block < 1) return DbStatus::Ok;
  // The longest stored text: every character, a break every 66, the end marks.
  constexpr std::int64_t kLongest = kMemoTextMax + 2 * (kMemoTextMax / kLineBreakAt + 1) + 2;
  std::int64_t stored = kLongest;
  FileLayer& files = engine_files();
  const std::int64_t size = files.size(dbt->fd);
  if (size > static_cast<std::int64_t>(block) * kBlock) {
    // The text is (at least partly) there: up to its end mark.
    std::uint8_t buf[kBlock];
    std::int64_t at = static_cast<std::int64_t>(block) * kBlock;
    for (stored = 0; stored < kLongest;) {
      const long got = files.read_at(dbt->fd, at + stored, buf, sizeof buf);
      if (got <= 0) {
        stored = kLongest;  // cut inside the text: its end is not known
        break;
      }
      const void* mark = std::memchr(buf, kEndMark, static_cast<std::size_t>(got));
      if (mark) {
        stored += static_cast<const std::uint8_t*>(mark) - buf + 2;
        break;
      }
      stored += got;
    }
  }
  const std::int64_t end = block + (std::min(stored, kLongest) + kBlock - 1) / kBlock;
  if (end <= 0x7FFFFFFF && end > dbt->floor) dbt->floor = static_cast<std::int32_t>(end);
  return DbStatus::Ok;
}

DbStatus dbt_write(DbtHandle* dbt, const char* text, char* memo_field_out) {
  if (!valid(dbt)) return db_fail(4290, DbStatus::Fail);
  std::memset(memo_field_out, ' ', kMemoFieldWidth);
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  if (in[0] == 0 || in[0] == kEndMark) return DbStatus::Ok;
  if (dbt->next_free < dbt->floor) dbt->next_free = dbt->floor;
  const std::int64_t start = static_cast<std::int64_t>(dbt->next_free) * kBlock;
  if (dbt->next_free < 1) return db_fail(4401, DbStatus::Fail);
  std::unique_ptr<std::uint8_t[]> buf(new (std::nothrow) std::uint8_t[kWriteBuffer]);
  if (!buf) return db_fail(4406, DbStatus::Fail);

  FileLayer& files = engine_files();
  std::int64_t written = 0;
  int held = 0;
  auto write_out = [&](int bytes) {
    if (files.write_at(dbt->fd, start + written, buf.get(), static_cast<std::size_t>(bytes)) != bytes) return false;
    written += bytes;
    held -= bytes;
    std::memmove(buf.get(), buf.get() + bytes, static_cast<std::size_t>(held));
    return true;
  };
  int count = 0;  // input characters taken
  int line = 0;   // characters since the last line end
  for (std::size_t i = 0;;) {
    const unsigned char c = in[i];
    if (c == 0 || (c == kEndMark && in[i + 1] == kEndMark) || count + 1 > kMemoTextMax) break;
    if (line_end_at(in + i)) {
      buf[held++] = kStoredCr;
      buf[held++] = 0x0A;
      count += 2;
      i += 2;
      line = 0;
    } else {
      buf[held++] = c;
      ++count;
      ++i;
      if (++line == kLineBreakAt) {
        if (!(in[i] != 0 && line_end_at(in + i))) {
          buf[held++] = kStoredCr;
          buf[held++] = 0x0A;
        }
        line = 0;
      }
    }
    if (held >= kBlock && !write_out(kBlock)) return db_fail(4407, DbStatus::WriteFailed);
  }
  buf[held++] = kEndMark;
  buf[held++] = kEndMark;
  while (held > 0)
    if (!write_out(held >= kBlock ? kBlock : held)) return db_fail(4407, DbStatus::WriteFailed);

  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%d", dbt->next_free);
  std::memcpy(memo_field_out + kMemoFieldWidth - n, digits, static_cast<std::size_t>(n));
  dbt->next_free += static_cast<std::int32_t>((written + kBlock - 1) / kBlock);
  return DbStatus::Ok;
}

DbStatus dbt_read(DbtHandle* dbt, const char* memo_field, char* text_out) {
  if (!valid(dbt)) return db_fail(4290, DbStatus::Fail);
  text_out[0] = '\0';
  std::int32_t number = 0;
  const MemoRef ref = dbt_reference(std::string_view(memo_field, kMemoFieldWidth), &number);
  // A field without a digit is how "no note" is written.
  if (ref == MemoRef::None) return DbStatus::Ok;
  if (ref == MemoRef::Bad) {
    // Digits only, but no block number (0, or too large for one).
    for (int i = 0; i < kMemoFieldWidth; ++i)
      if (memo_field[i] != ' ' && memo_field[i] != '\0' && (memo_field[i] < '0' || memo_field[i] > '9'))
        return db_fail(4301, DbStatus::Fail);
    return db_fail(4302, DbStatus::Fail);
  }
  const std::int64_t block = number;

  // A listing reads a note per card: the file's length is not asked each
  // time, a block that starts at or past the end reads nothing instead.
  FileLayer& files = engine_files();
  std::uint8_t buf[kBlock];

  // A stored 0x8D 0x0A comes back as CR LF; every other byte as it is.
  int copied = 0;
  bool held_cr = false;  // a stored 0x8D waits for the next byte
  auto put = [&](char c) {
    text_out[copied++] = c;
    return copied < kMemoTextMax;
  };
  auto too_long = [&] {
    text_out[0] = '\0';
    return db_fail(4305, DbStatus::Fail);
  };
  for (std::int64_t offset = block * kBlock;; offset += kBlock) {
    const long got = files.read_at(dbt->fd, offset, buf, kBlock);
    if (got < 0) {
      text_out[0] = '\0';
      return db_fail(4304, DbStatus::Fail);
    }
    if (got == 0 && offset == block * kBlock) return db_fail(4302, DbStatus::Fail);
    for (long i = 0; i < got; ++i) {
      const std::uint8_t b = buf[i];
      if (held_cr) {
        held_cr = false;
        if (b == 0x0A) {
          if (!put('\r') || !put('\n')) return too_long();
          continue;
        }
        if (!put(static_cast<char>(kStoredCr))) return too_long();
      }
      if (b == kEndMark) goto done;
      if (b == kStoredCr) {
        held_cr = true;
      } else if (!put(static_cast<char>(b))) {
        return too_long();
      }
    }
    if (got < kBlock) break;
  }
done:
  if (held_cr && !put(static_cast<char>(kStoredCr))) return too_long();
  text_out[copied] = '\0';
  return DbStatus::Ok;
}
