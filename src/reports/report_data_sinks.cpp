// The csv and json sinks of a report.
#include "reports/report_data_sinks.h"

#include <cstdio>
#include <span>
#include <unordered_map>
#include <vector>

#include "dates/dates.h"
#include "platform/text_fields.h"
#include "reports/billing.h"
#include "reports/card_fields.h"
#include "reports/report_criteria.h"
#include "timecards/tables.h"

namespace {

std::string number_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string key_text(const ReportKeyPart& key) {
  if (key.code == kLevelDate) {
    char stored[16];
    std::snprintf(stored, sizeof stored, "%08lld", static_cast<long long>(key.value));
    return iso_date(stored);
  }
  return utf8_text(key.text);
}

std::string joined_notes(std::span<const std::string> notes) {
  std::string text;
  for (const std::string& line : notes) {
    if (!text.empty()) text += '\n';
    text += utf8_text(line);
  }
  return text;
}

// The columns of a report's dimensions, by level code: the ones a group
// of that level fills.
struct LevelColumns {
  const char* code_key;  // "employee_id", "client_code" ...; null for the date
  const char* text_key;  // "date", "employee", "client" ...
  int list;              // the code list, -1 for the date
};
const LevelColumns kLevelColumns[] = {{nullptr, "date", -1},
                                      {"employee_id", "employee", kEmployeeList},
                                      {"client_code", "client", kClientList},
                                      {"project_code", "project", kProjectList},
                                      {"task_code", "task", kTaskList}};

// The label of a level: the category name of its list as the user named it.
std::string level_label(int level_code) {
  int list = kLevelColumns[level_code].list;
  return list < 0 ? std::string("Date") : utf8_text(category_name(list));
}

// The code and text of every dimension of a card (the date's text is its
// ISO date), or of its groups' keys when the record could not be read.
struct Dimensions {
  std::string code[5];
  std::string text[5];
  bool set[5] = {};
};

void put_key(Dimensions& d, const ReportKeyPart& key) {
  auto level = static_cast<std::size_t>(key.code);
  if (level >= 5) return;
  d.set[level] = true;
  d.code[level] = std::to_string(key.value);
  d.text[level] = key_text(key);
}

Dimensions dimensions_of(const ReportCardLine& line, CodeNames& names) {
  Dimensions d;
  for (const ReportKeyPart& key : line.keys) put_key(d, key);
  if (!line.card) return d;
  const Timecard& c = *line.card;
  const int codes[5] = {0, c.employee, c.client, c.project, c.task};
  d.set[0] = true;
  d.text[0] = iso_date(c.date);
  for (int level = 1; level < 5; ++level) {
    d.set[level] = true;
    d.code[level] = std::to_string(codes[level]);
    d.text[level] = names.of(kLevelColumns[level].list, codes[level]);
  }
  return d;
}

// csv: one fixed set of columns whatever the levels (fixed English names,
// man hourdesk OUTPUT FORMATS): kind (total, group, card), level (the word
// of the row's level), label (that level's category name), the dimensions
// date, employee_id, employee, client_code, client, project_code, project,
// task_code, task, then minutes, hours, count, percent, id and note. A group
// row fills the dimensions of its levels; a card row all of its card's.
class CsvSink : public ReportSink {
 public:
  explicit CsvSink(std::string& out) : out_(out) {}
  void begin(const ReportHeading& heading) override {
    heading_ = heading;
    out_ += "kind,level,label";
    for (const LevelColumns& c : kLevelColumns) {
      if (c.code_key) out_ += std::string(",") + c.code_key;
      out_ += std::string(",") + c.text_key;
    }
    out_ += ",minutes,hours,count,percent,id,note";
    if (heading.billing) out_ += ",billed_minutes,rate,amount";
    out_ += "\r\n";
  }
  bool grand_total(const ReportGrandTotal& total) override {
    out_ += "total,,";
    dimensions(Dimensions{});
    out_ += "," + std::to_string(total.minutes) + "," + hours_text(total.minutes) + "," + std::to_string(total.count) +
            ",,,";
    billing(total.billing);
    return true;
  }
  bool group(const ReportGroupLine& line) override {
    out_ += "group";
    level_cells(line.level);
    Dimensions d;
    for (const ReportKeyPart& key : line.keys) put_key(d, key);
    dimensions(d);
    out_ +=
        "," + std::to_string(line.minutes) + "," + hours_text(line.minutes) + "," + std::to_string(line.count) + ",";
    if (heading_.show_percents) out_ += number_text(line.percent);
    out_ += ",,";
    billing(line.billing);
    return true;
  }
  bool card(const ReportCardLine& line) override {
    out_ += "card";
    level_cells(line.level);
    if (line.card)
      card_dimensions(*line.card);
    else
      dimensions(dimensions_of(line, names_));
    out_ += ',';
    out_ += std::to_string(line.minutes);
    out_ += ',';
    out_ += hours_text(line.minutes);
    out_ += ",,,";
    out_ += std::to_string(line.recno);
    out_ += ',';
    append_csv_field(out_, joined_notes(line.notes));
    billing(line.billing);
    return true;
  }
  void end(bool) override {}

 private:
  // The billed fields of a billed report, and the row's end.
  void billing(const BillingFigures* figures) {
    if (heading_.billing) append_billing_csv(out_, figures);
    out_ += "\r\n";
  }
  // ",client,Customer" after the kind of a row of the level (index into the levels).
  void level_cells(int level) {
    if (level >= 0 && static_cast<std::size_t>(level) < heading_.levels.size()) {
      int code = heading_.levels[static_cast<std::size_t>(level)];
      out_ += std::string(",") + level_word(code) + ",";
      append_csv_field(out_, level_label(code));
    } else {
      out_ += ",,";
    }
  }
  void dimensions(const Dimensions& d) {
    for (std::size_t level = 0; level < 5; ++level) {
      if (kLevelColumns[level].code_key) out_ += "," + (d.set[level] ? d.code[level] : std::string());
      out_ += ',';
      if (d.set[level]) append_csv_field(out_, d.text[level]);
    }
  }
  // The dimensions of a card that was read, as dimensions() writes those
  // of dimensions_of(): its ISO date, then each code with its name, the
  // cells of a code made once.
  void card_dimensions(const Timecard& c) {
    out_ += ',';
    append_csv_field(out_, iso_date(c.date));
    const int codes[5] = {0, c.employee, c.client, c.project, c.task};
    for (std::size_t level = 1; level < 5; ++level) {
      auto& cells = code_cells_[level];
      auto it = cells.find(codes[level]);
      if (it == cells.end()) {
        std::string made = "," + std::to_string(codes[level]) + ",";
        append_csv_field(made, names_.of(kLevelColumns[level].list, codes[level]));
        it = cells.emplace(codes[level], std::move(made)).first;
      }
      out_ += it->second;
    }
  }
  std::string& out_;
  ReportHeading heading_;
  CodeNames names_;
  std::unordered_map<int, std::string> code_cells_[5];  // per level: a code's ",code,name" cells
};

// json: one document, the groups nested as the levels are, with fixed
// English keys: each group says its level's word and label and carries
// the code and text of its own level ("client_code", "client"); cards
// carry the card fields of `hourdesk cards`. The tree is kept until the
// end, then written with its totals.
class JsonSink : public ReportSink {
 public:
  explicit JsonSink(std::string& out) : out_(out) {}
  void begin(const ReportHeading& heading) override {
    heading_ = heading;
    root_ = std::make_unique<Node>();
    path_ = {root_.get()};
  }
  bool grand_total(const ReportGrandTotal& total) override {
    root_->fields = "\"minutes\": " + std::to_string(total.minutes) + ", \"hours\": " + hours_text(total.minutes) +
                    ", \"count\": " + std::to_string(total.count);
    if (heading_.billing) append_billing_json(root_->fields, total.billing);
    return true;
  }
  bool group(const ReportGroupLine& line) override {
    auto level = static_cast<std::size_t>(line.level);
    if (level + 1 > path_.size()) return true;  // a group without its enclosing one: nothing to hang it on
    path_.resize(level + 1);
    const ReportKeyPart& key = line.keys[level];
    const LevelColumns& columns = kLevelColumns[key.code];
    std::string f = std::string("\"level\": \"") + level_word(key.code) + "\", \"label\": ";
    append_json_string(f, level_label(key.code));
    if (columns.code_key) f += std::string(", \"") + columns.code_key + "\": " + std::to_string(key.value);
    f += std::string(", \"") + columns.text_key + "\": ";
    append_json_string(f, key_text(key));
    f += ", \"minutes\": " + std::to_string(line.minutes) + ", \"hours\": " + hours_text(line.minutes) +
         ", \"count\": " + std::to_string(line.count);
    if (heading_.show_percents) f += ", \"percent\": " + number_text(line.percent);
    if (heading_.billing) append_billing_json(f, line.billing);
    auto node = std::make_unique<Node>();
    node->fields = std::move(f);
    path_.back()->groups.push_back(std::move(node));
    path_.push_back(path_.back()->groups.back().get());
    return true;
  }
  bool card(const ReportCardLine& line) override {
    std::string c = "{", note = joined_notes(line.notes);
    if (line.card) {
      append_card_json_members(c, CardFieldSource{*line.card, note, names_});
    } else {
      c += "\"id\": " + std::to_string(line.recno) + ", \"minutes\": " + std::to_string(line.minutes) +
           ", \"hours\": " + hours_text(line.minutes) + ", \"note\": ";
      append_json_string(c, note);
    }
    if (heading_.billing) append_billing_json(c, line.billing);
    c += "}";
    path_.back()->cards.push_back(std::move(c));
    return true;
  }
  void end(bool) override {
    if (!root_) return;
    out_ += "{\"schema\": " + std::to_string(kOutputSchema) + ", \"selected\": ";
    out_ += heading_.all_selected ? "\"ALL\"" : "\"SOME\"";
    out_ += ", \"from\": ";
    date_or_null(heading_.from_text);
    out_ += ", \"to\": ";
    date_or_null(heading_.to_text);
    out_ += ", \"levels\": [";
    for (std::size_t i = 0; i < heading_.levels.size(); ++i)
      out_ += std::string(i ? ", \"" : "\"") + level_word(heading_.levels[i]) + "\"";
    out_ += "]";
    if (heading_.billing) {
      out_ += ", \"currency\": ";
      append_json_string(out_, heading_.currency);
    }
    out_ += ",\n ";
    append_json_labels(out_);
    out_ += ",\n ";
    write_node(*root_, 1, false);
    out_ += "\n";
  }

 private:
  struct Node {
    std::string fields;  // the object's own members
    std::vector<std::unique_ptr<Node>> groups;
    std::vector<std::string> cards;
  };
  void date_or_null(const std::string& display) {
    if (display.empty()) {
      out_ += "null";
      return;
    }
    out_ += "\"" + iso_date(stored_date(display)) + "\"";
  }
  // The node's members (the root's follow the heading's in the same object).
  void write_node(const Node& node, int depth, bool braces) {
    std::string pad(static_cast<std::size_t>(2 * depth), ' ');
    if (braces) out_ += "{";
    out_ += node.fields.empty() ? "\"minutes\": 0, \"hours\": 0.00, \"count\": 0" : node.fields;
    if (!node.groups.empty()) {
      out_ += ",\n" + pad + "\"groups\": [";
      for (std::size_t i = 0; i < node.groups.size(); ++i) {
        out_ += (i ? ",\n" : "\n") + pad + "  ";
        write_node(*node.groups[i], depth + 2, true);
      }
      out_ += "\n" + pad + "]";
    }
    if (!node.cards.empty()) {
      out_ += ",\n" + pad + "\"cards\": [";
      for (std::size_t i = 0; i < node.cards.size(); ++i) out_ += (i ? ",\n" : "\n") + pad + "  " + node.cards[i];
      out_ += "\n" + pad + "]";
    }
    out_ += "}";
  }
  std::string& out_;
  ReportHeading heading_;
  CodeNames names_;
  std::unique_ptr<Node> root_;
  std::vector<Node*> path_;  // the open groups, the root first
};

}  // namespace

std::unique_ptr<ReportSink> make_csv_sink(std::string& out) { return std::make_unique<CsvSink>(out); }

std::unique_ptr<ReportSink> make_json_sink(std::string& out) { return std::make_unique<JsonSink>(out); }
