#include "shell/help.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "platform/paths.h"
#include "screen/screen.h"
#include "screen/window.h"

namespace {

constexpr int kInnerTop = 2;      // row of the inner box's top frame line
constexpr int kLastTextRow = 21;  // the inner box's last interior row
constexpr int kTextCol = 4;       // where each text line starts
constexpr int kLastTextCol = 76;  // the inner box's last interior column
constexpr std::uint8_t kAttrHelpFrame = 0x2F;
constexpr std::uint8_t kAttrHelpText = 0x02;
constexpr std::uint8_t kAttrHelpWord = 0x0F;
constexpr char kCtrlR = 0x12;
constexpr char kEscChar = 0x1B;
constexpr const char* kHelpName = "HOURDESK.HLP";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads the next line, its LF included; false at the end of the file.
bool read_line(std::FILE* f, std::string& line) {
  line.clear();
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line.empty();
}

// The text of a line: everything before its first CR, LF or NUL.
std::string_view line_text(const std::string& line) {
  std::string_view text(line);
  std::size_t end = text.find_first_of(std::string_view("\r\n\0", 3));
  return end == std::string_view::npos ? text : text.substr(0, end);
}

bool ends_bright_word(char c) { return c == ' ' || c == ')' || c == ',' || c == kCtrlR; }

// Writes help text along one row, cut at the inner box's right edge.
class RowWriter {
 public:
  explicit RowWriter(int row) : row_(row) {}
  void write(std::string_view text, std::uint8_t attr) {
    int room = kLastTextCol + 1 - col_;
    if (room <= 0 || text.empty()) return;
    if (static_cast<int>(text.size()) > room) text = text.substr(0, static_cast<std::size_t>(room));
    put_text(screen_pos(row_, col_), text, attr);
    col_ += static_cast<int>(text.size());
  }

 private:
  int row_;
  int col_ = kTextCol;
};

// Draws one section line at row; returns the number of empty rows its
// Ctrl-R characters add after it.
int draw_help_line(int row, std::string_view text) {
  RowWriter out(row);
  std::string pending;
  std::size_t i = 0;
  for (; i < text.size() && text[i] == kEscChar; ++i) pending += "     ";
  int extra_rows = 0;
  while (i < text.size()) {
    char c = text[i++];
    if (c == '!') {
      out.write(pending, kAttrHelpText);
      pending.clear();
      std::size_t start = i;
      while (i < text.size() && !ends_bright_word(text[i])) ++i;
      out.write(text.substr(start, i - start), kAttrHelpWord);
    } else if (c == kCtrlR) {
      ++extra_rows;
    } else {
      pending.push_back(c);
    }
  }
  out.write(pending, kAttrHelpText);
  return extra_rows;
}

void draw_help_window() {
  draw_frame(screen_pos(1, 0), 21, 78, kAttrHelpFrame, 0xB0, 1);
  char line[96];
  std::snprintf(line, sizeof line, "%-80s", " Press any key to remove this help screen ");
  put_text(screen_pos(24, 0), line, kAttrMessage);
  draw_box(screen_pos(kInnerTop, 2), 19, 74, kAttrNormal);
}

std::string executable_folder() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::filesystem::path exe(std::string(buf, static_cast<std::size_t>(n)));
  return exe.parent_path().string();
}

bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

std::string help_file_path() {
  // The copy in the current folder, under any letter case, comes first.
  if (path_exists(kHelpName)) {
    std::string here = find_existing(kHelpName);
    if (is_file(here)) return here;
  }
  std::string exe_dir = executable_folder();
  if (!exe_dir.empty()) {
    std::filesystem::path beside = std::filesystem::path(exe_dir) / ".." / "share" / "hourdesk" / kHelpName;
    if (is_file(beside)) return beside.lexically_normal().string();
  }
  std::filesystem::path installed = std::filesystem::path(HD_DATA_DIR) / kHelpName;
  if (is_file(installed)) return installed.string();
  return {};
}

void show_help(std::string_view section) {
  std::string path = help_file_path();
  show_help_from(path.empty() ? std::string(kHelpName) : path, section);
}

void show_help_from(const std::string& path, std::string_view section) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    // The message stays until a key is pressed: the screen the caller
    // redraws next would otherwise wipe it before it could be read.
    show_message("UNABLE TO OPEN HELP FILE");
    wait_key();
    clear_message();
    return;
  }
  std::string line;
  bool found = false;
  while (!found && read_line(file.get(), line)) found = line_text(line).find(section) != std::string_view::npos;
  if (!found) return;

  // Rows 1-23 are covered; the message line is blanked afterwards.
  std::optional<SavedRect> saved;
  try {
    saved.emplace(screen_pos(1, 0), 23, 80);
  } catch (const std::bad_alloc&) {
    show_message("ERROR ALLOCATING MEMORY FOR HELP SCREEN");
    return;
  }
  draw_help_window();
  int row = kInnerTop;
  while (read_line(file.get(), line) && line[0] != '<' && row + 1 <= kLastTextRow)
    row += 1 + draw_help_line(row + 1, line_text(line));

  // No running timer is drawn into the view's rows while help covers them.
  auto idle = std::exchange(g_screen.idle_hook, nullptr);
  wait_key();
  g_screen.idle_hook = std::move(idle);
  saved->restore();
  clear_message();
}

void help_main() { show_help("MAIN"); }
