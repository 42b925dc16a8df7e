#include "utilities/dump.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "dates/dates.h"
#include "db/timecards/tc.h"
#include "platform/paths.h"
#include "platform/poll_timer.h"
#include "platform/printer.h"
#include "platform/settings.h"
#include "screen/console.h"
#include "screen/field.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "screen/window.h"
#include "timecards/notes.h"
#include "timecards/own_files.h"
#include "timecards/person.h"
#include "timecards/tables.h"

namespace {

enum Destination : int { kToScreen = 1, kToPrinter = 2, kToFile = 3 };

// The time between two looks at the keyboard and two repaints of the
// counter, as the report's scan keeps it.
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// The text of a code in list (code - 1 is its position).
std::string code_name(int list, int code) {
  int ignored = 0;
  return code_text(list, code - 1, &ignored);
}

// One 2-character answer after its prompt: the number, 0 for no number, -1 for Esc.
int ask_number(const std::string& prompt) {
  console_write(prompt);
  show_cursor();
  std::string answer = "1";
  if (edit_nospace(answer, 2, kAttrMessage, {kKeyEnter}) != kKeyEnter) return -1;
  trim(answer);
  if (answer.empty() || answer.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::atoi(answer.c_str());
}

struct ScreenSink : DumpSink {
  bool write(const std::string& text) override {
    console_write(text);
    return true;
  }
  bool stop_requested() override { return key_waiting() && read_key() == kKeyEsc; }
};

// Printer and file: lines gathered and sent in large pieces, the counter
// shown on the console.
struct BufferedSink : DumpSink {
  std::FILE* file = nullptr;
  PrinterJob* job = nullptr;
  std::string buffer;
  int counter_pos = 0;
  bool failed = false;
  bool write(const std::string& text) override {
    buffer += text;
    return buffer.size() < 65536 || flush();
  }
  bool flush() {
    if (buffer.empty() || failed) return !failed;
    bool ok = file ? std::fwrite(buffer.data(), 1, buffer.size(), file) == buffer.size() : job->write(buffer);
    buffer.clear();
    if (!ok) failed = true;
    return ok;
  }
  bool stop_requested() override { return key_waiting() && read_key() == kKeyEsc; }
  void counted(std::int32_t n) override {
    set_cursor(counter_pos);
    console_printf("%6ld", static_cast<long>(n));
  }
};

// Keys walked per batch, and the table's buffer while a batch is read.
constexpr std::size_t kBatchKeys = 1u << 18;
constexpr std::uint16_t kBatchBuffer = 32 * 1024;

// The records of a run of index keys: their record numbers in index order,
// and each record's text read in record-number order.
struct RecordBatch {
  std::vector<std::int32_t> order;   // record numbers in the order of the index
  std::size_t next = 0;              // next one of order to list
  std::vector<std::int32_t> sorted;  // the same, ascending, once each
  std::vector<char> texts;           // kTcRecordText bytes per sorted entry
  std::vector<std::int8_t> state;    // per sorted entry: 0 unreadable, 1 live, 2 erased

  // Walks up to kBatchKeys more keys and reads their records; false when
  // the index has no more.
  bool fill(NdxHandle* ndx) {
    order.clear();
    next = 0;
    char key[128];
    std::int32_t recno = 0;
    while (order.size() < kBatchKeys && ndx_next(ndx, key, &recno) == DbStatus::Ok) order.push_back(recno);
    if (order.empty()) return false;
    sorted = order;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    texts.resize(sorted.size() * kTcRecordText);
    state.assign(sorted.size(), 0);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      int deleted = 0;
      if (dbf_read(g_tcdb.tc_table, sorted[i], texts.data() + i * kTcRecordText, &deleted) == DbStatus::Ok)
        state[i] = deleted ? 2 : 1;
    }
    return true;
  }

  // The text of a record of the batch; false when it could not be read.
  bool record(std::int32_t recno, char* text, int* deleted) const {
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), recno);
    const auto i = static_cast<std::size_t>(at - sorted.begin());
    if (at == sorted.end() || *at != recno || state[i] == 0) return false;
    std::memcpy(text, texts.data() + i * kTcRecordText, kTcRecordText);
    *deleted = state[i] == 2 ? 1 : 0;
    return true;
  }
};

}  // namespace

bool write_dump(int index, int layout, int only, DumpSink& out) {
  const std::string& c0 = category_name(kClientList);
  const std::string& c1 = category_name(kProjectList);
  const std::string& c2 = category_name(kTaskList);
  if (layout == kDumpStandard) {
    const std::string by = index == kIndexDate ? std::string("DATE") : category_name(index - 1);
    std::string head = format_text("\r\nHOURDESK DATABASE FILE DUMP, BY %s:\r\n", by.c_str());
    head += format_text("\r\nREC#  ID# DATE     %-15.15s %-15.15s %-15.15s TIME  EXP ST\r\n", c0.c_str(), c1.c_str(),
                        c2.c_str());
    head += std::string(79, '\xCD') + "\r\n";
    if (!out.write(head)) return false;
  }
  NdxHandle* ndx = g_tcdb.index_slots[static_cast<std::size_t>(index)].handle;
  if (!ndx || ndx_rewind(ndx) != DbStatus::Ok) return true;
  char text[kTcRecordText + 1];
  std::int32_t recno = 0;
  std::int32_t n = 0;
  int named = -1;
  std::string name;
  Timecard& card = g_stack.slots[0];
  PollTimer poll(kPollInterval);
  // The index is walked a batch of keys at a time; the records of a batch
  // are read in table order through a large buffer (not one read per card
  // in index order) and then listed in the order of the index.
  RecordBatch batch;
  struct NormalBuffer {
    ~NormalBuffer() {
      if (g_tcdb.tc_table) (void)dbf_set_buffer_size(g_tcdb.tc_table, 0);
    }
  } normal;
  (void)dbf_set_buffer_size(g_tcdb.tc_table, kBatchBuffer);
  for (;;) {
    if (batch.next == batch.order.size() && !batch.fill(ndx)) break;
    recno = batch.order[batch.next++];
    ++n;
    if (poll.due()) {
      if (out.stop_requested()) return false;
      out.counted(n);
    }
    int deleted = 0;
    if (!batch.record(recno, text, &deleted)) continue;
    tc_parse_record(std::string_view(text, kTcRecordText), recno, deleted != 0, card);
    if (only > 0 && card.employee != only) continue;
    if (card.employee != named) {
      named = card.employee;
      select_person_by_id(named);
      name = person_index_of_id(named) >= 0 ? g_person.name : "<unknown>";
    }
    const std::string date = stored_to_display_date(card.date);
    const std::string time = minutes_to_time_text(std::to_string(card.minutes));
    std::string line;
    if (layout == kDumpStandard) {
      line = format_text("%4ld. %3d %s %-15.15s %-15.15s %-15.15s %5s %3s %s\r\n", static_cast<long>(n), card.employee,
                         date.c_str(), code_name(kClientList, card.client).c_str(),
                         code_name(kProjectList, card.project).c_str(), code_name(kTaskList, card.task).c_str(),
                         time.c_str(), card.export_flag == 1 ? " Y" : "", card.erased ? "*" : "");
      if (memo_has_note(card.memo)) {
        clear_note_lines();
        if (read_note_ref(card.memo, false)) {
          int i = 0;
          std::string note_line;
          while (next_note_line(i, note_line)) line += "          " + note_line + "\r\n";
        }
      }
    } else if (layout == kDumpText) {
      line = format_text("%-7.7s %s %-18.18s %-18.18s %-18.18s%5s\r\n", name.c_str(), date.c_str(),
                         code_name(kClientList, card.client).c_str(), code_name(kProjectList, card.project).c_str(),
                         code_name(kTaskList, card.task).c_str(), time.c_str());
    } else {
      line = format_text("%-8.8s %s %3d %3d %3d %5s\r\n", name.c_str(), date.c_str(), card.client, card.project,
                         card.task, time.c_str());
    }
    if (!out.write(line)) return false;
  }
  out.counted(n);
  return true;
}

void dump_listing() {
  const int viewer = g_person.id;
  const bool admin = may_see_all_cards();
  clear_screen();
  std::string title = "    TIMECARD DUMP SCREEN";
  title.resize(79, ' ');
  put_text(0, title, kAttrTemplate);
  console_printf("\n\nTHERE ARE CURRENTLY %ld RECORDS ON FILE\n\n",
                 static_cast<long>(tc_record_count(g_tcdb.tc_table)));
  const int asked_at = get_cursor();
  int destination = 0, order = 0, layout = 0;
  for (;;) {
    set_cursor(asked_at);
    blank_lines(asked_at - asked_at % 160, 3, kAttrNormal);
    destination = ask_number("WHERE DO YOU WANT THE RECORDS LISTED? (1=SCREEN 2=PRINTER, 3=DISK FILE)    ");
    if (destination < 0) return;
    if (destination < 1 || destination > 3) {
      ring_bell();
      continue;
    }
    order = ask_number(format_text("\nIN WHAT ORDER? (1=Date, 2=%s, 3=%s, 4=%s) ", category_name(0).c_str(),
                                   category_name(1).c_str(), category_name(2).c_str()));
    if (order < 0) return;
    if (order < 1 || order > 4) {
      ring_bell();
      continue;
    }
    layout = ask_number("\nIN WHAT FORMAT? (1=Standard, 2=ASCII Text, 3=ASCII Codes) ");
    if (layout < 0) return;
    if (layout < 1 || layout > 3) {
      ring_bell();
      continue;
    }
    break;
  }

  PrinterJob job;
  std::FILE* file = nullptr;
  std::string file_name;
  if (destination == kToPrinter) {
    while (printer_status() < 1) {
      put_text_cursor(screen_pos(13, 16), "Your printer is offline or otherwise not ready.  Retry? (Y/N)", kAttrBright);
      if (ask_yes_no() == 'N') return;
    }
    if (!job.start(g_settings.printer)) {
      show_message("Your printer is offline or otherwise not ready.");
      return;
    }
  } else if (destination == kToFile) {
    console_write("\nEnter filename to dump records to: ");
    if (read_console_line(file_name, 25) != 0) return;
    trim(file_name);
    if (file_name.empty()) return;
    // Typed in CP437, the host's names are UTF-8.
    const std::string host_name = path_from_screen(file_name);
    bool own = names_own_file(path_for_write(host_name));
    if (!own && path_exists(host_name)) {
      console_write("\nFILE ALREADY EXISTS. Overwrite it? (Y/N) ");
      if (ask_yes_no() != 'Y') return;
    }
    if (!own) file = open_report_file(path_for_write(host_name), &own);
    if (!file) {
      show_message(own ? kOwnFileRefusal : "UNABLE TO CREATE LISTING FILE");
      return;
    }
  }

  clear_screen();
  console_write("Press any key to begin listing.  Press the 'ESC' key to stop printing");
  static_cast<void>(read_key());
  console_printf("\n\nLISTING RECORDS TO %s\n", destination == kToScreen    ? "SCREEN"
                                                : destination == kToPrinter ? "PRINTER"
                                                                            : file_name.c_str());
  const int only = admin ? 0 : viewer;
  bool ok = true;
  if (destination == kToScreen) {
    ScreenSink sink;
    static_cast<void>(write_dump(order - 1, layout, only, sink));
  } else {
    console_write("\nRecord: ");
    BufferedSink sink;
    sink.counter_pos = get_cursor();
    sink.file = file;
    sink.job = &job;
    static_cast<void>(write_dump(order - 1, layout, only, sink));
    ok = sink.flush();
  }
  console_write("\n\nEND OF DATABASE FILE DUMP");
  if (file) ok = std::fclose(file) == 0 && ok;
  if (job.active()) ok = job.finish() && ok;
  if (!ok)
    show_message(destination == kToFile ? "ERROR WRITING DISK FILE. Press any key to continue"
                                        : "Your printer is offline or otherwise not ready.");
}
