/*
 * Sends a print job either to a spooler command through a pipe or to a device or file opened for
 * appending. is_device_path() decides which, for the readiness check and for the job alike.
 * start() sets fd_, and for a command also child_, write() converts the text if needed and passes
 * it to send(), and finish() closes the output, collects the command's exit status and works out
 * the failure text. An open fd_ is what marks a job as active.
 */
#include "platform/printer.h"

#include "platform/cp437.h"
#include "platform/paths.h"
#include "platform/settings.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

// Quotes have no meaning here, so a path or argument that contains a blank cannot be given as one
// word.
std::vector<std::string> split_words(const std::string& s) {
  std::vector<std::string> words;
  std::string word;
  for (char c : s) {
    if (c == ' ' || c == '\t') {
      // Testing for an empty word makes a run of blanks, or blanks at the start, yield no empty
      // arguments.
      if (!word.empty()) words.push_back(word), word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  // The test for a regular file matters because folders usually carry the execute permission too.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool looks_like_path(const std::string& word) {
  return word.find_first_of("/\\") != std::string::npos ||
         (word.size() >= 2 && word[1] == ':' &&
          ((word[0] >= 'A' && word[0] <= 'Z') || (word[0] >= 'a' && word[0] <= 'z')));
}

// What a setting names: a device or file (its host path in *device), or
// a command (its words, the first one as a host path when it is one).
bool is_device_path(std::vector<std::string>& words, std::string* device) {
  if (!looks_like_path(words[0])) return false;
  std::string host = find_existing(words[0]);
  if (is_executable_file(host)) {
    words[0] = host;
    return false;
  }
  // A device takes no arguments, so several words mean a command even if its path was not found.
  if (words.size() > 1) return false;
  *device = host;
  return true;
}

bool command_found(const std::string& name) {
  // A name with a slash is run as it stands, without a search through PATH, just as posix_spawnp()
  // treats it.
  if (name.find('/') != std::string::npos) return is_executable_file(name);
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  for (;;) {
    std::size_t end = dirs.find(':');
    std::string_view dir = dirs.substr(0, end);
    // An empty entry in PATH stands for the current directory.
    std::string candidate(dir.empty() ? std::string_view(".") : dir);
    candidate.push_back('/');
    candidate.append(name);
    if (is_executable_file(candidate)) return true;
    if (end == std::string_view::npos) return false;
    dirs.remove_prefix(end + 1);
  }
}

bool device_writable(const std::string& path) {
  // Without O_CREAT the check leaves no new file behind. O_NONBLOCK keeps it from hanging on a
  // pipe that has no reader, and O_NOCTTY keeps a terminal device from becoming the controlling
  // terminal.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  // Only a missing file gets a second chance, through its folder; any other error, such as a
  // refused permission, means not ready.
  if (errno != ENOENT) return false;
  std::size_t slash = path.rfind('/');
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  return access(dir.c_str(), W_OK) == 0;
}

// An unlinked temporary file for the command's standard error; -1 when
// none can be made (the errors are then lost, the job still runs).
int error_file() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hourdesk-print-XXXXXX";
  // mkostemp() writes the final name over the X's, so it needs a writable buffer ending in a zero
  // byte.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  // The file lives on without a name until its last descriptor is closed, so nothing has to be
  // cleaned up later.
  if (fd >= 0) ::unlink(name.data());
  return fd;
}

// The first non-empty line of a command's standard error, as printable
// ASCII (others bytes as '?'), at most 200 characters.
std::string first_error_line(int fd) {
  char buf[4096];
  // The command shares this descriptor's file position and has moved it by writing. pread() at
  // offset 0 reads from the start regardless.
  ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  std::string line;
  for (ssize_t i = 0; i < n && line.size() < 200; ++i) {
    auto c = static_cast<unsigned char>(buf[i]);
    if (c == '\n' || c == '\r') {
      if (!line.empty()) break;
      continue;
    }
    // Skipping continuation bytes gives one '?' per letter: for C3 A9 the C3 becomes '?' and the
    // A9 is dropped.
    if (c >= 0x80 && (c & 0xC0) == 0x80) continue;  // the rest of a UTF-8 letter
    line += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

bool printer_ready(const std::string& setting) {
  std::vector<std::string> words = split_words(setting);
  if (words.empty()) return false;
  std::string device;
  if (is_device_path(words, &device)) return device_writable(device);
  return command_found(words[0]);
}

PrinterJob::~PrinterJob() {
  // The result is lost here, so a caller who needs to know whether the job succeeded must call
  // finish() itself.
  if (active()) finish();
}

bool PrinterJob::start(const std::string& setting) {
  // Starting again ends a job still open; otherwise its descriptor and child process would be
  // lost.
  if (active()) finish();
  failed_ = false;
  failure_.clear();
  std::vector<std::string> words = split_words(setting);
  if (words.empty()) return false;
  std::string device;
  const PrintCode code = g_settings.print_code;
  if (is_device_path(words, &device)) {
    // A device gets UTF-8 only when the setting names it, while a command further down gets it
    // unless the setting names CP437.
    utf8_ = code == PrintCode::Utf8;
    // path_for_write() rather than the path found above, because it also creates a missing drive
    // folder and reuses a file whose name differs in case.
    std::string target = path_for_write(words[0]);
    fd_ = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd_ < 0) failure_ = "cannot open " + words[0] + ": " + std::strerror(errno);
    return fd_ >= 0;
  }
  utf8_ = code != PrintCode::Cp437;
  // Without a slash rfind() gives npos, and npos + 1 is 0, so the whole word is kept;
  // "/usr/bin/lp" becomes "lp".
  command_ = words[0].substr(words[0].rfind('/') + 1);
  // A broken pipe must come back as EPIPE, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  int pipe_fds[2];
  // Close-on-exec keeps the write end out of the command. If the command held a copy, it would
  // never see the end of its input and finish() would wait forever.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  error_fd_ = error_file();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 does not carry close-on-exec, so it stays open in the command as its
  // standard input.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (error_fd_ >= 0)
    posix_spawn_file_actions_adddup2(&actions, error_fd_, STDERR_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // argv points into the strings of words, which must therefore stay unchanged until the spawn
  // call returns.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[0]);
  // posix_spawnp() returns the error number itself, so the message uses rc and not errno.
  if (rc != 0) {
    ::close(pipe_fds[1]);
    if (error_fd_ >= 0) ::close(error_fd_);
    error_fd_ = -1;
    failure_ = "cannot start " + command_ + ": " + std::strerror(rc);
    return false;
  }
  // Set only after a successful start, so active() stays false on failure. The parent's read end
  // is already closed, so that writing after the command has gone gives EPIPE.
  fd_ = pipe_fds[1];
  child_ = pid;
  return true;
}

bool PrinterJob::write(std::string_view bytes) {
  if (!active() || failed_) return false;
  if (!utf8_) return send(bytes.data(), bytes.size());
  converted_.clear();
  for (char c : bytes) {
    // The unsigned value is needed for the comparison and the table lookup; a plain char may be
    // negative from 0x80 up.
    auto b = static_cast<std::uint8_t>(c);
    if (b < 0x80)
      converted_ += c;
    else
      append_utf8(converted_, cp437_to_unicode(b));
  }
  return send(converted_.data(), converted_.size());
}

bool PrinterJob::send(const char* p, std::size_t left) {
  // write() may take only part of the data, so the loop goes on with the rest. A signal that
  // interrupts it before any byte went out just repeats the call.
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;  // EPIPE: the spooler went away
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool PrinterJob::finish() {
  if (!active()) return false;
  bool ok = !failed_;
  // Closing must come before the wait: it is the end of input that lets the command finish. It can
  // also report a late write error, which fails the job.
  if (::close(fd_) != 0) ok = false;
  fd_ = -1;
  if (child_ > 0) {
    int status = 0;
    pid_t r;
    // Retrying after a signal makes sure the child is collected and its status is known.
    do {
      r = waitpid(child_, &status, 0);
    } while (r < 0 && errno == EINTR);
    bool exited_well = r == child_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!exited_well) ok = false;
    if (!ok) {
      // The command's own message comes first, then its exit status or signal. The last text
      // remains for a command that ended with status 0 although a write or the close failed.
      failure_ = error_fd_ >= 0 ? first_error_line(error_fd_) : std::string();
      if (failure_.empty() && r == child_ && WIFEXITED(status) && WEXITSTATUS(status) != 0)
        failure_ = command_ + " ended with status " + std::to_string(WEXITSTATUS(status));
      else if (failure_.empty() && r == child_ && WIFSIGNALED(status))
        failure_ = command_ + " ended by signal " + std::to_string(WTERMSIG(status));
      else if (failure_.empty())
        failure_ = command_ + " stopped taking the report";
    }
    child_ = -1;
  } else if (!ok) {
    failure_ = "the printer stopped taking the report";
  }
  // Closed only now because the failure text above is read from it; closing also releases the
  // unnamed file.
  if (error_fd_ >= 0) ::close(error_fd_);
  error_fd_ = -1;
  return ok;
}
