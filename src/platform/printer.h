// The printer: a spooler command (default "lp") that a job's whole output
// is piped to, or a device or file that the output is appended to. The
// PRINTER setting (g_settings.printer) chooses: a setting of one word that
// is a path (it holds '/' or '\', or starts with a drive "X:") and does
// not name an executable file is a device or file, found through the path
// layer; anything else is a command and its arguments separated by blanks,
// started without a shell. The command's own output never reaches the
// screen: its standard output is discarded, its standard error kept so
// that a refused job can say why (lp's own message).
//
// The bytes written are the files' CP437 text. A command receives them as
// UTF-8 (a spooler's text filter reads UTF-8: box lines and accented
// letters arrive as themselves), a device or file as CP437, unless the
// PRINTCODE setting names one for both (g_settings.print_code). Bytes
// below 0x80 (line ends, form feeds) pass unchanged.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// True when a job could start now: the command is found on PATH (or is
// an executable path), or the device/file can be opened for appending
// (a file that does not exist yet must have a writable folder).
bool printer_ready(const std::string& setting);

// One print job. Write everything, then finish(); a job that is not
// finished is finished by the destructor.
class PrinterJob {
 public:
  PrinterJob() = default;
  ~PrinterJob();
  PrinterJob(const PrinterJob&) = delete;
  PrinterJob& operator=(const PrinterJob&) = delete;

  // Starts the job; false when the command cannot be started or the
  // device/file cannot be opened.
  bool start(const std::string& setting);
  // Sends bytes; false once the printer stopped taking them (a broken
  // pipe or a write error). Later writes then fail at once.
  bool write(std::string_view bytes);
  // Ends the job: closes the output and waits for the command. True only
  // when every byte was taken and the command ended with status 0.
  bool finish();
  bool active() const { return fd_ >= 0; }
  // Why the job failed, as one line of printable ASCII (at most 200
  // characters): the first line the command wrote on its standard error,
  // else how it ended ("lp ended with status 1") or why it did not start.
  // Empty while nothing failed.
  const std::string& failure() const { return failure_; }
  // True when the job sends UTF-8 (after start()).
  bool sends_utf8() const { return utf8_; }

 private:
  bool send(const char* p, std::size_t left);
  int fd_ = -1;            // pipe to the command, or the device/file
  pid_t child_ = -1;       // the spooler's process, -1 for a device/file
  int error_fd_ = -1;      // the command's standard error: an unlinked temporary file
  bool failed_ = false;    // a write failed
  bool utf8_ = false;      // CP437 bytes are sent as UTF-8
  std::string command_;    // the command's first word, for messages
  std::string failure_;    // see failure()
  std::string converted_;  // write()'s UTF-8 buffer
};
