// The card field table of the commands' csv and json.
#include "reports/card_fields.h"

#include <cstdio>

#include "dates/dates.h"
#include "platform/text_fields.h"
#include "reports/report_criteria.h"

std::string code_name(int list, int code) {
  int unused = 0;
  // People are known by ID, which says nothing about their place in the list, so the list is
  // searched; in the other lists code n is simply entry n - 1. An ID that no entry has gives an
  // empty text.
  if (list == kEmployeeList) {
    const CodeList& people = g_tables.lists[kEmployeeList];
    // last is the position of the last entry, not a count, hence the <=.
    for (int i = 0; i <= people.last; ++i) {
      int id = -1;
      std::string text = code_text(kEmployeeList, i, &id);
      if (id == code) return utf8_text(text);
    }
    return std::string();
  }
  return utf8_text(code_text(list, code - 1, &unused));
}

// Keeps each text after its first lookup, so writing many cards does not search the lists again. A
// text stays as it was first read, even if the list changes later. The returned reference stays
// valid while the object lives.
const std::string& CodeNames::of(int list, int code) {
  if (code >= 0 && code < kDirect) {
    auto& texts = direct[list];
    auto& have = known[list];
    if (texts.empty()) {
      // Sized once to its full length and not grown afterwards, because growing would move the
      // strings and break references already handed out.
      texts.resize(kDirect);
      have.assign(kDirect, 0);
    }
    const auto i = static_cast<std::size_t>(code);
    // An empty text is a valid answer for an unknown code, so a separate mark is needed to tell it
    // from one not looked up yet.
    if (!have[i]) {
      texts[i] = code_name(list, code);
      have[i] = 1;
    }
    return texts[i];
  }
  auto& m = cache[list];
  auto it = m.find(code);
  // A map does not move its entries when others are added, so these references last too.
  if (it == m.end()) it = m.emplace(code, code_name(list, code)).first;
  return it->second;
}

std::string hours_text(std::int64_t minutes) {
  char text[32];
  // minutes / 60 in hundredths is a whole number or one and a third or two
  // thirds past it, never a half: rounded in integers it gives the digits
  // "%.2f" prints, without the floating-point formatting of every card.
  constexpr std::int64_t kExact = std::int64_t{1} << 40;  // far inside a double's exact range
  if (minutes > -kExact && minutes < kExact) {
    const std::int64_t size = minutes < 0 ? -minutes : minutes;
    // Hundredths of an hour are minutes * 10 / 6, and the 3 added first rounds to the nearest. 1
    // minute gives 13 / 6 = 2, printed as 0.02; 90 give 903 / 6 = 150, printed as 1.50.
    const std::int64_t hundredths = (size * 10 + 3) / 6;
    // "-0.00" cannot come out, since a single minute already makes 0.02.
    std::string out = minutes < 0 ? "-" : "";
    out += std::to_string(hundredths / 100);
    out += '.';
    // Both digits are written one by one so that 5 hundredths come out as "05", not "5".
    out += static_cast<char>('0' + hundredths % 100 / 10);
    out += static_cast<char>('0' + hundredths % 10);
    return out;
  }
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(minutes) / 60.0);
  return text;
}

namespace {

void number(std::string& out, std::int64_t value) { out += std::to_string(value); }

// The order here is the column order of the csv heading and rows and the member order of the json,
// so a new entry changes all of them together. Each put only appends plain text; quoting is left
// to the writers, which choose it by the kind.
const CardField kFields[] = {
    {"id", CardFieldKind::Integer, [](const CardFieldSource& s, std::string& out) { number(out, s.card.recno); }},
    {"date", CardFieldKind::Text, [](const CardFieldSource& s, std::string& out) { out += iso_date(s.card.date); }},
    {"employee_id", CardFieldKind::Integer,
     [](const CardFieldSource& s, std::string& out) { number(out, s.card.employee); }},
    {"employee", CardFieldKind::Text,
     [](const CardFieldSource& s, std::string& out) { out += s.names.of(kEmployeeList, s.card.employee); }},
    {"client_code", CardFieldKind::Integer,
     [](const CardFieldSource& s, std::string& out) { number(out, s.card.client); }},
    {"client", CardFieldKind::Text,
     [](const CardFieldSource& s, std::string& out) { out += s.names.of(kClientList, s.card.client); }},
    {"project_code", CardFieldKind::Integer,
     [](const CardFieldSource& s, std::string& out) { number(out, s.card.project); }},
    {"project", CardFieldKind::Text,
     [](const CardFieldSource& s, std::string& out) { out += s.names.of(kProjectList, s.card.project); }},
    {"task_code", CardFieldKind::Integer, [](const CardFieldSource& s, std::string& out) { number(out, s.card.task); }},
    {"task", CardFieldKind::Text,
     [](const CardFieldSource& s, std::string& out) { out += s.names.of(kTaskList, s.card.task); }},
    {"minutes", CardFieldKind::Integer,
     [](const CardFieldSource& s, std::string& out) { number(out, s.card.minutes); }},
    {"hours", CardFieldKind::Decimal,
     [](const CardFieldSource& s, std::string& out) { out += hours_text(s.card.minutes); }},
    {"exported", CardFieldKind::Flag,
     [](const CardFieldSource& s, std::string& out) { out += s.card.export_flag ? '1' : '0'; }},
    {"erased", CardFieldKind::Flag,
     [](const CardFieldSource& s, std::string& out) { out += s.card.erased ? '1' : '0'; }},
    {"note", CardFieldKind::Text, [](const CardFieldSource& s, std::string& out) { out += s.note; }},
};

}  // namespace

std::span<const CardField> card_fields() { return kFields; }

const char* level_word(int level_code) {
  static const char* const kWords[] = {"date", "employee", "client", "project", "task"};
  return level_code >= 0 && level_code < 5 ? kWords[level_code] : "";
}

void append_json_labels(std::string& out) {
  out += "\"labels\": {\"date\": \"Date\"";
  // Pairs each level with its list, since the level code gives the fixed json key and the list
  // gives the name the user chose.
  const std::pair<int, int> lists[] = {{kLevelEmployee, kEmployeeList},
                                       {kLevelClient, kClientList},
                                       {kLevelProject, kProjectList},
                                       {kLevelTask, kTaskList}};
  for (auto [level, list] : lists) {
    out += std::string(", \"") + level_word(level) + "\": ";
    std::string name = utf8_text(category_name(list));
    append_json_string(out, name);
  }
  out += "}";
}

void append_card_csv_heading(std::string& out) {
  bool first = true;
  for (const CardField& f : kFields) {
    if (!first) out += ',';
    first = false;
    out += f.key;
  }
}

void append_card_csv(std::string& out, const CardFieldSource& source) {
  // Kept between calls so that its memory is reused for every card, one buffer per thread. It must
  // be cleared before each field because put appends.
  thread_local std::string value;
  bool first = true;
  for (const CardField& f : kFields) {
    if (!first) out += ',';
    first = false;
    value.clear();
    f.put(source, value);
    // Only texts can hold commas, quotes or line breaks; the other kinds are bare digits, signs
    // and points.
    if (f.kind == CardFieldKind::Text)
      append_csv_field(out, value);
    else
      out += value;
  }
}

void append_json_value(std::string& out, CardFieldKind kind, const std::string& text) {
  switch (kind) {
    case CardFieldKind::Text: append_json_string(out, text); break;
    // The table writes flags as "1" or "0", as csv wants them; json turns them into its own words
    // here.
    case CardFieldKind::Flag: out += text == "1" ? "true" : "false"; break;
    default: out += text; break;
  }
}

void append_card_json_members(std::string& out, const CardFieldSource& source) {
  thread_local std::string value;
  bool first = true;
  for (const CardField& f : kFields) {
    if (!first) out += ", ";
    first = false;
    out += '"';
    out += f.key;
    out += "\": ";
    value.clear();
    f.put(source, value);
    append_json_value(out, f.kind, value);
  }
}
