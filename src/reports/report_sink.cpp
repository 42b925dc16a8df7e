// The walk of RPT2.NDX that turns summary keys into report events.
#include "reports/report_sink.h"

#include <algorithm>
#include <array>

#include "dates/dates.h"
#include "reports/report_pipeline.h"
#include "reports/report_selection.h"
#include "timecards/notes.h"
#include "timecards/person.h"
#include "timecards/tables.h"

namespace {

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
  Timecard card;

  sink.begin(report_heading(criteria));
  std::array<char, 128> key{};
  std::int32_t recno = 0;
  bool stopped = false;
  // A key shorter than the layout (a damaged file) parses as far as it goes.
  const std::size_t key_length =
      std::min(static_cast<std::size_t>(levels_width(levels) + 17), static_cast<std::size_t>(summary->key_length));
  while (!stopped && ndx_next(summary, key.data(), &recno) == DbStatus::Ok) {
    SummaryEntry e = parse_summary_key(levels, std::string_view(key.data(), key_length));
    if (exact && !exact->empty() && !e.card_line) {
      const auto full = exact->find(std::string_view(key.data(), key_length));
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
      const bool read = tc_read_into_slot(recno, card);
      if (read && criteria.show_notes && memo_has_note(card.memo)) {
        clear_note_lines();
        if (read_note_ref(card.memo, false)) {
          int line = 0;
          std::string text;
          while (next_note_line(line, text)) note_lines.push_back(text);
        }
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
