// The walk of RPT2.NDX that turns summary keys into report events.
#include "reports/report_sink.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "dates/dates.h"
#include "db/dbt.h"
#include "reports/report_pipeline.h"
#include "reports/report_selection.h"
#include "timecards/notes.h"
#include "timecards/person.h"
#include "timecards/tables.h"

namespace {

// Pages of RPT2.NDX read at once by the walk.
constexpr int kSummaryReadAhead = 64;

std::int64_t read_number(std::string_view text) {
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::string level_name(int code) {
  switch (code) {
    case kLevelDate: return "Date";
    case kLevelEmployee: return category_name(kEmployeeList);
    case kLevelClient: return category_name(kClientList);
    case kLevelProject: return category_name(kProjectList);
    default: return category_name(kTaskList);
  }
}

// The printed name of a group value.
std::string value_text(int code, std::int64_t value) {
  switch (code) {
    case kLevelDate: {
      char stored[16];
      std::snprintf(stored, sizeof stored, "%08lld", static_cast<long long>(value));
      return stored_to_display_date(stored);
    }
    case kLevelEmployee: select_person_by_id(static_cast<int>(value)); return g_person.name;
    default: {
      const int list = code == kLevelClient ? kClientList : code == kLevelProject ? kProjectList : kTaskList;
      return code_text(list, static_cast<int>(value) - 1, nullptr);
    }
  }
}

}  // namespace

SummaryEntry parse_summary_key(const std::vector<int>& levels, std::string_view key) {
  SummaryEntry e;
  const std::size_t width = static_cast<std::size_t>(levels_width(levels));
  if (key.size() < width + 17) return e;
  e.card_line = key[width] == 'D';
  e.minutes = read_number(key.substr(width + 1, 8));
  e.count = read_number(key.substr(width + 9, 8));
  std::vector<std::size_t> offsets;
  std::size_t offset = 0;
  for (int code : levels) {
    offsets.push_back(offset);
    offset += static_cast<std::size_t>(level_width(code));
  }
  for (int p = static_cast<int>(levels.size()) - 1; p >= 0; --p) {
    if (key[offsets[static_cast<std::size_t>(p)]] != '-') {
      e.level = p;
      break;
    }
  }
  for (int p = 0; p <= e.level; ++p) {
    const std::size_t l = static_cast<std::size_t>(p);
    e.values.push_back(read_number(key.substr(offsets[l], static_cast<std::size_t>(level_width(levels[l])))));
  }
  return e;
}

ReportHeading report_heading(const ReportCriteria& criteria) {
  ReportHeading h;
  h.all_selected = criteria.selection.everything;
  h.from_text = criteria.from_text;
  h.to_text = criteria.to_text;
  h.levels = criteria.levels;
  for (int code : criteria.levels) h.level_names.push_back(level_name(code));
  h.show_notes = criteria.show_notes;
  h.show_percents = criteria.show_percents;
  h.time_format = criteria.time_format;
  return h;
}

namespace {

// The walk's keys read a batch ahead: the records of a batch's card lines
// are read in record order through a large buffer (not one read per card
// in the order of the report) and handed out in key order.
class WalkAhead {
 public:
  // notes: the notes of the card lines are read too (from the notes file
  // of the database), a batch at a time in the notes file's order.
  WalkAhead(NdxHandle* summary, std::size_t key_length, std::size_t width, bool notes)
      : summary_(summary), key_length_(key_length), width_(width), notes_(notes) {}

  // The next key (key_length bytes) and its record number; for a card line
  // the record's text when it could be read (else null), its erased flag
  // and, when notes are read, its note's text when it was read ahead (else
  // null: read it on its own). False at the end of the index.
  bool next(const char*& key, std::int32_t& recno, const char*& text, bool& erased, const char*& note) {
    if (next_ == size_ && !fill()) return false;
    const std::size_t i = next_++;
    key = keys_.data() + i * key_length_;
    recno = recnos_[i];
    text = state_[i] ? texts_.data() + i * kTcRecordText : nullptr;
    erased = state_[i] == 2;
    note = notes_ && text ? note_texts_.text_of(static_cast<std::uint32_t>(i)) : nullptr;
    return true;
  }

 private:
  static constexpr std::size_t kBatch = 1u << 17;  // keys per batch: about 70 bytes each
  static constexpr std::uint16_t kBuffer = 32 * 1024;
  static constexpr std::size_t kNotesBudget = std::size_t{8} << 20;  // bytes of note text kept per batch

  bool card_line(const char* key) const { return key_length_ >= width_ + 17 && key[width_] == 'D'; }

  bool fill() {
    size_ = next_ = 0;
    // Grown as the keys come: a small report takes little memory.
    keys_.clear();
    recnos_.clear();
    wanted_.clear();
    std::array<char, 128> key{};
    std::int32_t recno = 0;
    while (size_ < kBatch && ndx_next(summary_, key.data(), &recno) == DbStatus::Ok) {
      keys_.insert(keys_.end(), key.data(), key.data() + key_length_);
      recnos_.push_back(recno);
      if (card_line(key.data())) wanted_.push_back({recno, static_cast<std::uint32_t>(size_)});
      ++size_;
    }
    if (size_ == 0) return false;
    std::sort(wanted_.begin(), wanted_.end(), [](const Wanted& a, const Wanted& b) { return a.recno < b.recno; });
    texts_.resize(size_ * kTcRecordText);
    state_.assign(size_, 0);
    DbfHandle* table = g_tcdb.tc_table;
    (void)dbf_set_buffer_size(table, kBuffer);
    for (const Wanted& w : wanted_) {
      int deleted = 0;
      if (dbf_read(table, w.recno, texts_.data() + std::size_t{w.at} * kTcRecordText, &deleted) == DbStatus::Ok)
        state_[w.at] = deleted ? 2 : 1;
    }
    (void)dbf_set_buffer_size(table, 0);
    if (notes_) read_notes();
    return true;
  }

  // The notes of the batch's card lines, in the notes file's order.
  void read_notes() {
    std::vector<NoteTexts::Wanted> wanted;
    Timecard card;
    for (const Wanted& w : wanted_) {
      if (!state_[w.at]) continue;
      tc_parse_record(std::string_view(texts_.data() + std::size_t{w.at} * kTcRecordText, kTcRecordText), w.recno,
                      state_[w.at] == 2, card);
      std::int32_t block = 0;
      if (dbt_reference(card.memo, &block) == MemoRef::Block) wanted.push_back({w.at, block});
    }
    note_texts_.read(g_tcdb.tc_notes, std::move(wanted), kNotesBudget);
  }

  struct Wanted {
    std::int32_t recno;  // record of a card line
    std::uint32_t at;    // its key's place in the batch
  };
  NdxHandle* summary_;
  std::size_t key_length_;
  std::size_t width_;
  bool notes_;
  NoteTexts note_texts_;              // the batch's notes read ahead, by the key's place in the batch
  std::vector<char> keys_;            // key_length bytes per key
  std::vector<std::int32_t> recnos_;  // per key
  std::vector<char> texts_;           // kTcRecordText bytes per key (card lines only)
  std::vector<std::int8_t> state_;    // per key: 0 no record, 1 live, 2 erased
  std::vector<Wanted> wanted_;        // the card lines, by record number
  std::size_t size_ = 0;              // keys in the batch
  std::size_t next_ = 0;              // next one to hand out
};

}  // namespace

ReportWalk walk_summary_index(const ReportCriteria& criteria, NdxHandle* summary, ReportSink& sink,
                              const ReportExactTotals* exact) {
  if (!summary || ndx_rewind(summary) != DbStatus::Ok) return ReportWalk::RewindFailed;
  const std::vector<int>& levels = criteria.levels;
  const std::size_t depth = levels.size();
  std::vector<ReportKeyPart> parts(depth);
  std::vector<bool> named(depth, false);
  for (std::size_t p = 0; p < depth; ++p) parts[p].code = levels[p];
  // Minutes of the group last seen at each level; [0] the grand total.
  std::array<std::int64_t, kMaxReportLevels + 2> level_time{};
  std::vector<std::string> note_lines;
  NoteListing note;
  Timecard card;

  sink.begin(report_heading(criteria));
  std::int32_t recno = 0;
  bool stopped = false;
  // A key shorter than the layout (a damaged file) parses as far as it goes.
  const std::size_t key_length =
      std::min(static_cast<std::size_t>(levels_width(levels) + 17), static_cast<std::size_t>(summary->key_length));
  WalkAhead ahead(summary, key_length, static_cast<std::size_t>(levels_width(levels)), criteria.show_notes);
  // RPT2.NDX is built bottom up: its leaves are read many pages at a time.
  ndx_set_read_ahead(summary, kSummaryReadAhead);
  struct PageByPage {
    NdxHandle* index;
    ~PageByPage() { ndx_set_read_ahead(index, 0); }
  } page_by_page{summary};
  const char* key = nullptr;
  const char* text = nullptr;
  const char* note_text = nullptr;
  bool erased = false;
  while (!stopped && ahead.next(key, recno, text, erased, note_text)) {
    SummaryEntry e = parse_summary_key(levels, std::string_view(key, key_length));
    if (exact && !exact->empty() && !e.card_line) {
      const auto full = exact->find(std::string_view(key, key_length));
      if (full != exact->end()) {
        e.minutes = full->second.minutes;
        e.count = full->second.count;
      }
    }
    for (int p = 0; p <= e.level; ++p) {
      const std::size_t l = static_cast<std::size_t>(p);
      if (!named[l] || parts[l].value != e.values[l]) {
        parts[l].value = e.values[l];
        parts[l].text = value_text(parts[l].code, parts[l].value);
        named[l] = true;
      }
    }
    const std::span<const ReportKeyPart> keys(parts.data(), static_cast<std::size_t>(e.level + 1));
    if (e.card_line) {
      note_lines.clear();
      const bool read = text != nullptr;
      if (read) tc_parse_record(std::string_view(text, kTcRecordText), recno, erased, card);
      if (read && criteria.show_notes && memo_has_note(card.memo)) {
        if (note_text) note_listing_of_text(note_text, note);
        if (note_text || read_note_listing(card.memo, note))
          note_lines.assign(note.lines.begin(), note.lines.begin() + note.count);
      }
      ReportCardLine line;
      line.level = e.level;
      line.keys = keys;
      line.recno = recno;
      line.minutes = e.minutes;
      line.card = read ? &card : nullptr;
      line.notes = note_lines;
      stopped = !sink.card(line);
    } else if (e.level < 0) {
      level_time[0] = e.minutes;
      stopped = !sink.grand_total({e.minutes, e.count});
    } else {
      const std::size_t l = static_cast<std::size_t>(e.level);
      const std::int64_t base = level_time[l];
      level_time[l + 1] = e.minutes;
      ReportGroupLine line;
      line.level = e.level;
      line.keys = keys;
      line.minutes = e.minutes;
      line.count = e.count;
      line.percent = base == 0 ? 0.0 : static_cast<double>(e.minutes) * 100.0 / static_cast<double>(base);
      stopped = !sink.group(line);
    }
  }
  sink.end(stopped);
  return stopped ? ReportWalk::Stopped : ReportWalk::Done;
}

ReportRun run_report(const ReportCriteria& criteria, ReportSink& sink, const ReportHooks& hooks) {
  ReportWorkFiles files(criteria.work_dir);
  switch (select_and_sort(criteria, files, hooks)) {
    case ReportScan::NothingInRange: return ReportRun::NothingInRange;
    case ReportScan::Stopped: return ReportRun::Stopped;
    case ReportScan::Failed:
    case ReportScan::Abandoned: return ReportRun::Failed;
    case ReportScan::Done: break;
  }
  if (!build_summary_index(criteria, files, hooks)) return ReportRun::Failed;
  if (walk_summary_index(criteria, files.summary_index, sink, &files.exact_totals) == ReportWalk::RewindFailed) {
    if (hooks.error) hooks.error("ERROR REWINDING REPORT INDEX2");
    return ReportRun::Failed;
  }
  return ReportRun::Done;
}
