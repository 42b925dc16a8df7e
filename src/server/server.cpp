/*
 * Keeps the state shared by push and pull, finds or makes the installation's identity and name,
 * and converts texts between CP437 and UTF-8. The identity is read from its file, or drawn at
 * random and published there once, so later calls return the same one. Outgoing texts pass through
 * server_text, which server_note applies line by line; incoming ones pass through to_cp437, which
 * differs for notes only in how it treats a newline.
 */
#include "server/server.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "db/timecards/tc.h"
#include "platform/cp437.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "platform/settings.h"
#include "timecards/notes.h"

ServerState g_server;

void reset_server() { g_server = ServerState{}; }

namespace {

// Accepts only the lower-case form that new_uuid prints; capital hex digits are refused. The
// version and variant digits are not checked.
bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::string new_uuid() {
  unsigned char bytes[16] = {};
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked, so the loop continues from got. A failure gives
  // an empty string, which the caller must test.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return std::string();
    got += static_cast<std::size_t>(n);
  }
  // Keeps the low four bits and forces the high ones: 0xAB becomes 0x4B. The next line likewise
  // turns 0xFF into 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant 1
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

}  // namespace

bool installation_id(std::string* uuid, std::string* message) {
  const std::string dos = tc_data_path(kTcInstallationIdFile);
  // The second round serves the case where another process linked its file first: path_exists then
  // finds it, and that identity is returned instead of ours.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (path_exists(dos)) {
      // Read as the program's other small files are: a FIFO or a device
      // under the name is refused, never waited on.
      std::string text;
      const RegularRead got = read_regular_file(find_existing(dos), &text, Links::Refuse);
      if (got != RegularRead::Ok) {
        *message = got == RegularRead::NotRegular ? dos + " is not a regular file" : "cannot read " + dos;
        return false;
      }
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
      if (!is_uuid(text)) {
        *message = dos + " holds no installation identity";
        return false;
      }
      *uuid = text;
      return true;
    }
    // Written under a temporary name and linked into place: two pushes
    // starting at once agree on the one that got there first.
    const std::string id = new_uuid();
    const std::string host = path_for_write(dos);
    const std::string temp = host + ".new";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (id.empty() || fd < 0) {
      *message = "cannot create " + dos;
      return false;
    }
    const std::string line = id + "\n";
    // The line is forced to disk before the final name exists, so that name never leads to a
    // half-written identity. A short write counts as a failure.
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    // link fails when the name is already taken, where a rename would replace an identity another
    // push may already be using.
    const bool linked = written && closed && ::link(temp.c_str(), host.c_str()) == 0;
    ::unlink(temp.c_str());
    // A link that failed is not an error yet; it falls through to the next round.
    if (!written || !closed) {
      *message = "cannot write " + dos;
      return false;
    }
    if (linked) {
      *uuid = id;
      return true;
    }
  }
  *message = "cannot create " + dos;
  return false;
}

std::string installation_name() {
  if (!g_settings.installation.empty()) return g_settings.installation;
  // gethostname need not end a truncated name with a NUL; the zeroed last byte, kept out of its
  // reach, does.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "localhost";
  return host;
}

std::string server_text(std::string_view cp437) {
  while (!cp437.empty() && (cp437.back() == ' ' || cp437.back() == '\0')) cp437.remove_suffix(1);
  std::string out;
  out.reserve(cp437.size());
  // The cast keeps bytes from 0x80 up from becoming negative where char is signed.
  for (char c : cp437) append_utf8(out, cp437_to_unicode(static_cast<std::uint8_t>(c)));
  return out;
}

// Works through the shared note lines, so whatever they held before the call is lost.
std::string server_note(std::string_view cp437) {
  // The lines as the note lines show them: the pieces between form feeds,
  // the line breaks the notes file adds dropped.
  clear_note_lines();
  split_note_text(cp437);
  std::string out;
  int line = 0;
  std::string text;
  while (next_note_line(line, text)) {
    if (!out.empty()) out += '\n';
    out += server_text(text);
  }
  return out;
}

namespace {

// The next character of a UTF-8 text; a byte that starts no valid
// sequence comes back as U+FFFD, which CP437 lacks.
char32_t next_char(std::string_view text, std::size_t& i) {
  const auto b = static_cast<unsigned char>(text[i++]);
  if (b < 0x80) return b;
  // The lead byte tells how many bytes follow: 0xC3 one, 0xE2 two, 0xF0 three. A stray
  // continuation byte, 0x80 to 0xBF, gives -1.
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  // The mask drops the length bits. For C3 A9, 0xC3 & 0x1F is 3, and 3 shifted by six with 0x29
  // added gives U+00E9.
  char32_t ch = b & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // The offending byte is not consumed, so it is read next on its own: C3 41 gives U+FFFD and
    // then 'A'.
    if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0xFFFD;
    ch = (ch << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  }
  return ch;
}

std::string to_cp437(std::string_view utf8, bool note) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t ch = next_char(utf8, i);
    if (note && ch == '\n') {
      out += '\x0C';  // the line separator of a stored note
      continue;
    }
    // A NUL becomes '?' too, as it would otherwise end the text early wherever it is read as a C
    // string.
    const int byte = ch == 0 ? -1 : unicode_to_cp437(ch);
    out += byte < 0 ? '?' : static_cast<char>(byte);
  }
  return out;
}

}  // namespace

std::string local_text(std::string_view utf8) { return to_cp437(utf8, false); }
std::string local_note(std::string_view utf8) { return to_cp437(utf8, true); }
