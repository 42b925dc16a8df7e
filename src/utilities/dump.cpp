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

// Keys walked per batch, and the table's buffer while a batch is read. A
// batch holds 48 bytes per key (6 MB).
constexpr std::size_t kBatchKeys = 1u << 17;
constexpr std::uint16_t kBatchBuffer = 32 * 1024;

// The records of a run of index keys, read in record-number order and kept
// in the order of the index.
struct RecordBatch {
  struct Wanted {
    std::int32_t recno;  // record of a key
    std::uint32_t at;    // the key's place in the batch
  };
  std::vector<Wanted> wanted;        // the batch's keys, by record number
  std::vector<char> texts;           // kTcRecordText bytes per key, in index order
  std::vector<std::int8_t> state;    // per key: 0 unreadable, 1 live, 2 erased
  std::vector<std::int32_t> recnos;  // per key: its record number
  std::size_t size = 0;              // keys in the batch
  std::size_t next = 0;              // next one to list

  // Walks up to kBatchKeys more keys and reads their records; false when
  // the index has no more.
  bool fill(NdxHandle* ndx) {
    wanted.clear();
    next = 0;
    char key[128];
    std::int32_t recno = 0;
    while (wanted.size() < kBatchKeys && ndx_next(ndx, key, &recno) == DbStatus::Ok)
      wanted.push_back({recno, static_cast<std::uint32_t>(wanted.size())});
    size = wanted.size();
    if (size == 0) return false;
    recnos.resize(size);
    for (const Wanted& w : wanted) recnos[w.at] = w.recno;
    std::sort(wanted.begin(), wanted.end(), [](const Wanted& a, const Wanted& b) {
      return a.recno < b.recno || (a.recno == b.recno && a.at < b.at);
    });
    texts.resize(size * kTcRecordText);
    state.assign(size, 0);
    // A record named by two keys (a damaged index) is read once.
    const Wanted* read = nullptr;
    for (const Wanted& w : wanted) {
      char* text = texts.data() + std::size_t{w.at} * kTcRecordText;
      if (read && read->recno == w.recno) {
        std::memcpy(text, texts.data() + std::size_t{read->at} * kTcRecordText, kTcRecordText);
        state[w.at] = state[read->at];
        continue;
      }
      read = &w;
      int deleted = 0;
      if (dbf_read(g_tcdb.tc_table, w.recno, text, &deleted) == DbStatus::Ok) state[w.at] = deleted ? 2 : 1;
    }
    return true;
  }
};

// The fixed-width texts of a listing's fields, made once per value: codes,
// people and minutes repeat across a million cards.
class FieldTexts {
 public:
  // make(value) gives the text of a value; values 0-9999 are kept.
  template <typename Make>
  const std::string& get(int value, Make make) {
    if (value < 0 || value >= kKept) {
      other_ = make(value);
      return other_;
    }
    const auto i = static_cast<std::size_t>(value);
    if (texts_.empty()) {
      texts_.resize(kKept);
      made_.assign(kKept, 0);
    }
    if (!made_[i]) {
      texts_[i] = make(value);
      made_[i] = 1;
    }
    return texts_[i];
  }

 private:
  static constexpr int kKept = 10000;
  std::vector<std::string> texts_;
  std::vector<std::uint8_t> made_;
  std::string other_;
};

// Appends value right-aligned in width characters, as "%*ld" would.
void append_number(std::string& out, long value, int width) {
  if (value < 0) {
    char text[24];
    const int n = std::snprintf(text, sizeof text, "%*ld", width, value);
    out.append(text, static_cast<std::size_t>(n));
    return;
  }
  char digits[20];
  int n = 0;
  do {
    digits[19 - n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  if (n < width) out.append(static_cast<std::size_t>(width - n), ' ');
  out.append(digits + 20 - n, static_cast<std::size_t>(n));
}

// Bytes of note text the Standard dump reads ahead and keeps.
constexpr std::size_t kNotesAheadBudget = 16u << 20;

// The notes of the cards a Standard dump lists (every card, or only's),
// found by a pass over the table in record order and read ahead in the
// notes file's order: not one read per note in the order of the index.
void read_notes_ahead(int only, NoteTexts& ahead) {
  std::vector<NoteTexts::Wanted> noted;
  const std::int32_t count = tc_record_count(g_tcdb.tc_table);
  char text[kTcRecordText + 1];
  Timecard card;
  for (std::int32_t r = 1; r <= count; ++r) {
    int deleted = 0;
    if (dbf_read(g_tcdb.tc_table, r, text, &deleted) != DbStatus::Ok) continue;
    tc_parse_record(std::string_view(text, kTcRecordText), r, deleted != 0, card);
    if (only > 0 && card.employee != only) continue;
    std::int32_t block = 0;
    if (!card.memo.empty() && dbt_reference(card.memo, &block) == MemoRef::Block)
      noted.push_back({static_cast<std::uint32_t>(r), block});
  }
  ahead.read(g_tcdb.tc_notes, std::move(noted), kNotesAheadBudget);
}

// What write_dump keeps from card to card.
struct DumpFormat {
  FieldTexts client15, project15, task15;  // "%-15.15s" of the code names (Standard)
  FieldTexts client18, project18, task18;  // "%-18.18s" of the code names (ASCII Text)
  FieldTexts time5;                        // "%5s" of the hours:minutes
  FieldTexts name7, name8;                 // "%-7.7s" / "%-8.8s" of the employee's name
  std::string date_of, date;               // the last stored date and its display form
  NoteListing note;                        // the last note read
  NoteTexts notes_ahead;                   // the notes read ahead, by record number
  std::string line;                        // the line being built

  const std::string& display_date(const std::string& stored) {
    if (stored != date_of || date.empty()) {
      date_of = stored;
      date = stored_to_display_date(stored);
    }
    return date;
  }
};

std::string padded(const char* format, const std::string& text) { return format_text(format, text.c_str()); }

// The line (and for Standard the note lines) of card n.
void format_card(int layout, long n, const Timecard& card, const std::string& name, DumpFormat& f) {
  std::string& line = f.line;
  line.clear();
  const std::string& date = f.display_date(card.date);
  const std::string& time =
      f.time5.get(card.minutes, [](int m) { return padded("%5s", minutes_to_time_text(std::to_string(m))); });
  auto code = [](const char* format, int list) {
    return [format, list](int value) { return padded(format, code_name(list, value)); };
  };
  if (layout == kDumpStandard) {
    append_number(line, n, 4);
    line += ". ";
    append_number(line, card.employee, 3);
    line += ' ';
    line += date;
    line += ' ';
    line += f.client15.get(card.client, code("%-15.15s", kClientList));
    line += ' ';
    line += f.project15.get(card.project, code("%-15.15s", kProjectList));
    line += ' ';
    line += f.task15.get(card.task, code("%-15.15s", kTaskList));
    line += ' ';
    line += time;
    line += card.export_flag == 1 ? "   Y " : "     ";
    if (card.erased) line += '*';
    line += "\r\n";
    const char* read_ahead = memo_has_note(card.memo) && card.recno > 0
                                 ? f.notes_ahead.text_of(static_cast<std::uint32_t>(card.recno))
                                 : nullptr;
    if (read_ahead) note_listing_of_text(read_ahead, f.note);
    if (memo_has_note(card.memo) && (read_ahead || read_note_listing(card.memo, f.note))) {
      for (int i = 0; i < f.note.count; ++i) {
        line += "          ";
        line += f.note.lines[static_cast<std::size_t>(i)];
        line += "\r\n";
      }
    }
  } else if (layout == kDumpText) {
    line += f.name7.get(card.employee, [&name](int) { return padded("%-7.7s", name); });
    line += ' ';
    line += date;
    line += ' ';
    line += f.client18.get(card.client, code("%-18.18s", kClientList));
    line += ' ';
    line += f.project18.get(card.project, code("%-18.18s", kProjectList));
    line += ' ';
    line += f.task18.get(card.task, code("%-18.18s", kTaskList));
    line += time;
    line += "\r\n";
  } else {
    line += f.name8.get(card.employee, [&name](int) { return padded("%-8.8s", name); });
    line += ' ';
    line += date;
    line += ' ';
    append_number(line, card.client, 3);
    line += ' ';
    append_number(line, card.project, 3);
    line += ' ';
    append_number(line, card.task, 3);
    line += ' ';
    line += time;
    line += "\r\n";
  }
}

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
  std::int32_t n = 0;
  int named = -1;
  std::string name;
  Timecard& card = g_stack.slots[0];
  PollTimer poll(kPollInterval);
  DumpFormat format;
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
  if (layout == kDumpStandard) read_notes_ahead(only, format.notes_ahead);
  for (;;) {
    if (batch.next == batch.size && !batch.fill(ndx)) break;
    const std::size_t at = batch.next++;
    ++n;
    if (poll.due()) {
      if (out.stop_requested()) return false;
      out.counted(n);
    }
    if (batch.state[at] == 0) continue;
    tc_parse_record(std::string_view(batch.texts.data() + at * kTcRecordText, kTcRecordText), batch.recnos[at],
                    batch.state[at] == 2, card);
    if (only > 0 && card.employee != only) continue;
    if (card.employee != named) {
      named = card.employee;
      select_person_by_id(named);
      name = person_index_of_id(named) >= 0 ? g_person.name : "<unknown>";
    }
    format_card(layout, n, card, name, format);
    if (!out.write(format.line)) return false;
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
