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

// The smallest buffer dbt_set_buffer_size gives, and the least a read
// ahead asks for while the texts jump about the file (most texts take one
// block or two).
constexpr std::size_t kMinBuffer = 8 * kBlock;
constexpr std::size_t kMinReadAhead = 2 * kBlock;

// Writes the appended texts the buffer holds (4407, WriteFailed); bytes
// read ahead are dropped. The buffer is empty afterwards either way.
DbStatus write_held(DbtHandle* dbt) {
  const bool writes = dbt->holds_writes && dbt->held > 0;
  const std::size_t n = dbt->held;
  dbt->held = 0;
  dbt->holds_writes = false;
  if (!writes) return DbStatus::Ok;
  if (engine_files().write_at(dbt->fd, dbt->buffer_at, dbt->buffer.get(), n) != static_cast<long>(n))
    return db_fail(4407, DbStatus::WriteFailed);
  return DbStatus::Ok;
}

// Puts n bytes (at most kWriteBuffer) for file offset `at` in the buffer.
// A text starts on the block after the end of the one before it: the bytes
// between are zero in the buffer as they are in the file, which never had
// any there. Anything else writes what the buffer holds first.
bool append_held(DbtHandle* dbt, std::int64_t at, const std::uint8_t* bytes, std::size_t n) {
  std::int64_t end = dbt->buffer_at + static_cast<std::int64_t>(dbt->held);
  if (!dbt->holds_writes || at < end || at - end >= kBlock ||
      dbt->held + static_cast<std::size_t>(at - end) + n > dbt->buffer_size) {
    if (write_held(dbt) != DbStatus::Ok) return false;
    dbt->holds_writes = true;
    dbt->buffer_at = at;
    end = at;
  }
  const std::size_t gap = static_cast<std::size_t>(at - end);
  std::memset(dbt->buffer.get() + dbt->held, 0, gap);
  std::memcpy(dbt->buffer.get() + dbt->held + gap, bytes, n);
  dbt->held += gap + n;
  return true;
}

// Up to one block of the file at offset, as a read of kBlock bytes there
// gives it: *out points at the bytes (in scratch without a buffer), the
// count (0 at the end) or -1 is returned. With a buffer, a block not wholly
// in it refills it from offset: as much as the last refill asked for and
// twice that (up to the buffer) when the reads go on in file order, half
// (down to kMinReadAhead) when they jump.
long read_block(DbtHandle* dbt, std::int64_t offset, std::uint8_t* scratch, const std::uint8_t** out) {
  FileLayer& files = engine_files();
  if (dbt->buffer_size == 0) {
    *out = scratch;
    return files.read_at(dbt->fd, offset, scratch, kBlock);
  }
  const std::int64_t end = dbt->buffer_at + static_cast<std::int64_t>(dbt->held);
  if (dbt->held > 0 && offset >= dbt->buffer_at && offset + kBlock <= end) {
    *out = dbt->buffer.get() + (offset - dbt->buffer_at);
    return kBlock;
  }
  if (dbt->held > 0) {
    const bool onward = offset >= dbt->buffer_at && offset <= end + static_cast<std::int64_t>(dbt->read_size);
    dbt->read_size =
        onward ? std::min(dbt->buffer_size, dbt->read_size * 2) : std::max(kMinReadAhead, dbt->read_size / 2);
  }
  const long got = files.read_at(dbt->fd, offset, dbt->buffer.get(), dbt->read_size);
  dbt->held = got > 0 ? static_cast<std::size_t>(got) : 0;
  dbt->buffer_at = offset;
  *out = dbt->buffer.get();
  return got < 0 ? -1 : std::min<long>(got, kBlock);
}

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
  if (DbStatus st = write_held(dbt); st != DbStatus::Ok) return st;
  return write_header(dbt);
}

DbStatus dbt_set_buffer_size(DbtHandle* dbt, std::size_t bytes) {
  if (!valid(dbt)) return db_fail(4290, DbStatus::Fail);
  if (DbStatus st = write_held(dbt); st != DbStatus::Ok) return st;
  dbt->buffer.reset();
  dbt->buffer_size = dbt->read_size = 0;
  if (bytes == 0) return DbStatus::Ok;
  bytes = std::max(bytes, kMinBuffer);
  dbt->buffer.reset(new (std::nothrow) std::uint8_t[bytes]);
  if (!dbt->buffer) return db_fail(4406, DbStatus::Fail);
  dbt->buffer_size = dbt->read_size = bytes;
  return DbStatus::Ok;
}

DbStatus dbt_close(DbtHandle* dbt) {
  if (!valid(dbt)) return db_fail(4290, DbStatus::Fail);
  FileLayer& files = engine_files();
  // Texts held back reach the file before the header that counts them.
  DbStatus st = write_held(dbt);
  dbt->in_use = 0;
  if (st == DbStatus::Ok) st = write_header(dbt);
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
  if (!valid(dbt) || write_held(dbt) != DbStatus::Ok) return false;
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
  if (DbStatus st = write_held(dbt); st != DbStatus::Ok) return st;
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
  std::uint8_t buf[kWriteBuffer];  // on the stack: an import writes a note per card

  FileLayer& files = engine_files();
  std::int64_t written = 0;
  int held = 0;
  // Bytes read ahead may be of the blocks this text goes to.
  if (!dbt->holds_writes) dbt->held = 0;
  // Writes the first bytes of the held ones and moves the rest to the
  // front: what is held then, -1 when the write failed. held goes in and
  // out by value, so that the loop below keeps it in a register.
  auto write_out = [&](int now_held, int bytes) {
    if (dbt->buffer_size > 0 ? !append_held(dbt, start + written, buf, static_cast<std::size_t>(bytes))
                             : files.write_at(dbt->fd, start + written, buf, static_cast<std::size_t>(bytes)) != bytes)
      return -1;
    written += bytes;
    now_held -= bytes;
    std::memmove(buf, buf + bytes, static_cast<std::size_t>(now_held));
    return now_held;
  };
  int count = 0;          // input characters taken
  int line = 0;           // characters since the last line end
  std::size_t plain = 0;  // in[i] up to here are plain characters, as last looked
  for (std::size_t i = 0;;) {
    // A run of plain characters (no NUL, end mark or carriage return in
    // either form) up to the next forced line break, the text's limit or
    // the block's end is copied at once: what the steps below would do
    // one character at a time. Where the plain ones end is looked up once
    // for many runs.
    if (plain <= i) plain = i + std::strcspn(text + i, "\r\x8D\x1A");
    const int most = std::min({kLineBreakAt - line, kMemoTextMax - count, kBlock - held});
    const int run = most > 0 ? static_cast<int>(std::min<std::size_t>(plain - i, static_cast<std::size_t>(most))) : 0;
    if (run > 0) {
      std::memcpy(buf + held, in + i, static_cast<std::size_t>(run));
      held += run;
      count += run;
      line += run;
      i += static_cast<std::size_t>(run);
      if (line == kLineBreakAt) {
        if (!(in[i] != 0 && line_end_at(in + i))) {
          buf[held++] = kStoredCr;
          buf[held++] = 0x0A;
        }
        line = 0;
      }
      if (held >= kBlock && (held = write_out(held, kBlock)) < 0) return db_fail(4407, DbStatus::WriteFailed);
      continue;
    }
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
    if (held >= kBlock && (held = write_out(held, kBlock)) < 0) return db_fail(4407, DbStatus::WriteFailed);
  }
  buf[held++] = kEndMark;
  buf[held++] = kEndMark;
  while (held > 0)
    if ((held = write_out(held, held >= kBlock ? kBlock : held)) < 0) return db_fail(4407, DbStatus::WriteFailed);

  // The block number right-aligned (a pack writes one per note: no snprintf).
  char* digit = memo_field_out + kMemoFieldWidth;
  for (std::int32_t v = dbt->next_free; v > 0; v /= 10) *--digit = static_cast<char>('0' + v % 10);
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

  // Texts appended and not yet written are in the file before it is read.
  if (dbt->holds_writes)
    if (DbStatus st = write_held(dbt); st != DbStatus::Ok) return st;
  // A listing reads a note per card: the file's length is not asked each
  // time, a block that starts at or past the end reads nothing instead.
  std::uint8_t scratch[kBlock];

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
    const std::uint8_t* buf = nullptr;
    const long got = read_block(dbt, offset, scratch, &buf);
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
