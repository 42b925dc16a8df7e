// New timecards from the command line.
#include "commands/new_card.h"

#include <algorithm>

#include "dates/dates.h"
#include "db/timecards/tc_cards.h"
#include "platform/cp437.h"
#include "reports/card_fields.h"
#include "screen/strings.h"
#include "timecards/notes.h"
#include "timecards/person.h"
#include "timecards/tables.h"

// Turns the options of a command into a stored timecard in three steps that are meant to run in
// order: parse what needs no files, resolve codes and person against the loaded tables, then write
// note and card to the open database. One NewCard is carried through and filled further by each
// step; a step that returns false has reported the reason, and the caller passes on *status. The
// order matters because employee may still be 0 after parsing, and codes stay unset until the
// tables have been consulted.
bool parse_new_card(const ParsedOptions& options, const char* name, bool need_date, bool need_time, NewCard* out,
                    CommandIo& io, int* status) {
  *out = NewCard{};
  if (need_date) {
    if (!options.values.count("date")) {
      *status = usage_error(io, name, "--date is required");
      return false;
    }
    std::optional<std::string> date = parse_command_date(options.value("date"));
    if (!date) {
      *status = usage_error(io, name, "bad date '" + printable_line(options.value("date")) + "' for --date");
      return false;
    }
    out->card.date = *date;
  } else {
    out->card.date = stored_date(today_short_date());
  }
  if (options.values.count("time")) {
    // Every form the entry form's TIME takes: 1:30, 1.5, 90, 90m, 8h.
    std::string typed = options.value("time");
    // A --time of nothing but blanks trims to an empty string and is refused below like a
    // malformed time.
    trim(typed);
    std::optional<std::string> time = typed.empty() ? std::nullopt : check_time_entry(typed);
    if (!time) {
      *status = usage_error(
          io, name,
          "bad time '" + printable_line(options.value("time")) + "' for --time (1:30, 1.5, 90 or 8h, at most 166:39)");
      return false;
    }
    // An entry of 1:30 is stored as 90; the largest time the message names, 166:39, is 166 * 60 +
    // 39 = 9999 minutes.
    out->card.minutes = std::stoi(time_text_to_minutes(*time));
    out->has_time = true;
  } else if (need_time) {
    *status = usage_error(io, name, "--time is required");
    return false;
  }
  if (options.lists.count("note")) {
    const std::vector<std::string>& lines = options.lists.at("note");
    // The limit counts the lines as given, before blank ones are dropped, so a blank line too many
    // is refused as well.
    if (lines.size() > static_cast<std::size_t>(kNoteLines)) {
      *status = usage_error(io, name, "a note has at most " + std::to_string(kNoteLines) + " lines");
      return false;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string cp437;
      std::string where = "note line " + std::to_string(i + 1);
      // The note's own separators (form feeds, line ends) and every other
      // control character would change the lines the note stores.
      bool plain = utf8_to_cp437(lines[i], &cp437) && std::none_of(cp437.begin(), cp437.end(), [](char c) {
                     // Where char is signed, a CP437 letter such as 0x82 would be negative and
                     // pass for a control character without this cast.
                     auto b = static_cast<unsigned char>(c);
                     return b < 0x20 || b == 0x7F;
                   });
      if (!plain) {
        *status = usage_error(io, name, where + " holds a character a note cannot hold");
        return false;
      }
      trim(cp437);
      // Measured after conversion and trimming, when a character is one byte: an é counts once
      // here though it takes two bytes in UTF-8.
      if (cp437.size() > static_cast<std::size_t>(kNoteWidth)) {
        *status = usage_error(io, name, where + " is longer than " + std::to_string(kNoteWidth) + " characters");
        return false;
      }
      // A blank line between two others vanishes and the note closes up, while the messages still
      // count lines as they were typed.
      if (!cp437.empty()) out->note_lines.push_back(cp437);
    }
  }
  if (options.values.count("person")) {
    std::string id = options.value("person");
    // The length and digit tests come before std::stoi, which would throw on text without digits.
    // They leave 1 to 999: "007" gives 7, "000" is refused.
    if (id.empty() || id.size() > 3 || !all_digits(id) || std::stoi(id) < 1) {
      *status = usage_error(io, name, "bad person ID '" + printable_line(id) + "'");
      return false;
    }
    out->card.employee = std::stoi(id);
  }
  return true;
}

bool resolve_new_card(const ParsedOptions& options, const char* name, NewCard* out, CommandIo& io, int* status) {
  // Indexed by list number, so the order must stay that of kClientList, kProjectList and
  // kTaskList.
  static const char* const kOption[] = {"client", "project", "task"};
  int codes[3] = {};
  for (int list = kClientList; list <= kTaskList; ++list) {
    if (!options.values.count(kOption[list])) {
      *status = usage_error(io, name, std::string("--") + kOption[list] + " is required");
      return false;
    }
    std::string error;
    codes[list] = resolve_list_entry(list, options.value(kOption[list]), &error);
    if (!codes[list]) {
      *status = usage_error(io, name, error);
      return false;
    }
  }
  // A client with a subset of projects or tasks allows only those, as the
  // entry form's popups do.
  for (int list : {kProjectList, kTaskList}) {
    // Codes count from 1 but the subset lookup takes a client counted from 0, so code 1 asks for
    // index 0. An empty result means no restriction.
    std::vector<int> allowed = client_subset_codes(codes[kClientList] - 1, list);
    if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), codes[list]) == allowed.end()) {
      *status =
          command_failed(io, name,
                         std::string(kOption[list]) + " '" + code_name(list, codes[list]) +
                             "' is not allowed for the client '" + code_name(kClientList, codes[kClientList]) + "'");
      return false;
    }
  }
  out->card.client = codes[kClientList];
  out->card.project = codes[kProjectList];
  out->card.task = codes[kTaskList];

  read_last_person();
  int last = g_person.id;
  int person = out->card.employee ? out->card.employee : last;
  int index = person_index_of_id(person);
  // A deleted person is refused like an unknown one. A bad ID that was typed is a usage error; a
  // missing last person is a failed command.
  if (index < 0 || person_deleted(index)) {
    *status = out->card.employee ? usage_error(io, name, "no employee with the ID " + std::to_string(person))
                                 : command_failed(io, name, "no person used HOURDESK last: give --person");
    return false;
  }
  // The rule of `cards --person`: someone else's cards need the
  // administrator's password when passwords are on.
  if (person != last && !administrator_allowed(io, name, "--person for another person", status)) return false;
  out->card.employee = person;
  return true;
}

bool write_new_card(const char* name, NewCard* out, CommandIo& io, int* status) {
  // Clears what an earlier note left, since the loop sets just the lines this note has.
  clear_note_lines();
  for (std::size_t i = 0; i < out->note_lines.size(); ++i) set_note_line(static_cast<int>(i), out->note_lines[i]);
  out->card.memo.clear();
  // Without note lines no note is written and the memo reference stays empty.
  if (!out->note_lines.empty() && !write_note_ref(out->card.memo)) {
    tc_abandon_save();
    *status = command_failed(io, name, "the note could not be written (" + std::to_string(g_engine.db_error) + ")");
    return false;
  }
  std::int32_t recno = 0;
  if (tc_add_card(out->card, &recno) != DbStatus::Ok) {
    *status =
        command_failed(io, name, "the card could not be saved: ADD FAILED (" + std::to_string(g_engine.db_error) + ")");
    return false;
  }
  out->card.recno = recno;
  return true;
}

// Joins the note lines with '\n', none after the last, and converts them from CP437 to UTF-8
// before the csv row is built.
std::string card_line(const Timecard& card, const std::vector<std::string>& note_lines) {
  std::string note;
  for (const std::string& line : note_lines) {
    if (!note.empty()) note += '\n';
    note += utf8_text(line);
  }
  CodeNames names;
  std::string out;
  append_card_csv(out, CardFieldSource{card, note, names});
  out += "\r\n";
  return out;
}
