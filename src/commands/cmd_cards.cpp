// `hourdesk cards`: the timecards as csv or json.
#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string_view>
#include <vector>

#include "commands/command_support.h"
#include "dates/dates.h"
#include "db/dbt.h"
#include "db/timecards/tc.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "reports/billing.h"
#include "reports/card_fields.h"
#include "screen/strings.h"
#include "timecards/notes.h"
#include "timecards/person.h"
#include "timecards/tables.h"

namespace {

// Scans the timecard table once in record order, keeps each matching card as a small Pick, sorts
// the picks and writes them as csv or json. Options, rates, wanted list entries and the password
// question are settled before the scan. Notes are read ahead under each pick's position in the
// sorted vector, so the picks must not move between that step and the output. The output loop
// unpacks each pick into one reused Timecard, adds its note and billing figures, and hands it to
// the field writers.
constexpr const char* kName = "cards";

constexpr std::array<OptionSpec, 12> kOptions = {{{"config", true},
                                                  {"billing", false},
                                                  {"from", true},
                                                  {"to", true},
                                                  {"period", true},
                                                  {"person", true},
                                                  {"all", false},
                                                  {"erased", false},
                                                  {"format", true},
                                                  {"client", true},
                                                  {"project", true},
                                                  {"task", true}}};

constexpr const char* kHelp =
    "Usage: hourdesk cards [--from DATE] [--to DATE] [--period P] [--person ID] [--all]\n"
    "                      [--client C] [--project P] [--task T] [--erased]\n"
    "                      [--billing] [--format csv|json] [--config FILE]\n"
    "Lists timecards in date order with the fields id (the record number; a pack\n"
    "renumbers), date (ISO 8601), employee_id, employee, client_code, client,\n"
    "project_code, project, task_code, task, minutes, hours, exported, erased and\n"
    "note: fixed names, whatever the categories are called (man hourdesk, OUTPUT\n"
    "FORMATS). Text is UTF-8; csv follows RFC 4180; json is one object with\n"
    "\"schema\": 1, the category \"labels\" and the \"cards\".\n"
    "\n"
    "Without --all only the cards of the person who used HOURDESK last are listed.\n"
    "With passwords on, --all and --person for anyone else ask for the\n"
    "administrator's password on the terminal, and are refused without one.\n"
    "\n"
    "  --from DATE    first work date (2026-12-20, 12/20/26, T, Y, MON ...)\n"
    "  --to DATE      last work date\n"
    "  --period P     today, yesterday, week, lastweek, month, lastmonth, year,\n"
    "                 lastyear, a day, a month (2026-12) or an ISO week (2026-W51,\n"
    "                 Monday to Sunday); --from and --to take them too\n"
    "  --person ID    only this person's cards\n"
    "  --all          every person's cards\n"
    "  --client C     only this client's cards: its code, or its text or the start\n"
    "                 of it (any letter case) when that names only one client\n"
    "  --project P    only this project's cards, likewise\n"
    "  --task T       only this task's cards, likewise\n"
    "  --erased       include erased cards\n"
    "  --billing      each card's billed minutes, rate and amount by HOURDESK.RAT\n"
    "                 (hourdesk rates); cards no rule covers, and erased ones,\n"
    "                 are billed at 0\n"
    "  --format FMT   csv (default) or json\n"
    "  --config FILE  configuration file to read (default HOURDESK.INI)\n"
    "  --help         show this text\n";

const CommandSpec kSpec{kName, kOptions, kHelp};

// A listed card kept between the scan and the output: its fields as
// numbers, 28 bytes however the record was written. The date's bytes up to
// a NUL read as two big-endian numbers, so that they compare as the texts
// do; cards go out by date, then person, then record number (the table's
// order among equals).
struct Pick {
  std::uint32_t date_high = 0;  // date bytes 0-3
  std::uint32_t date_low = 0;   // date bytes 4-7
  std::int32_t recno = 0;
  std::int32_t memo_block = 0;  // block of the note, 0 none
  std::int16_t employee = 0;
  std::int16_t client = 0;
  std::int16_t project = 0;
  std::int16_t task = 0;
  std::int16_t minutes = 0;
  std::int8_t export_flag = 0;
  bool erased = false;
  // Record numbers differ within one scan, so no two picks compare equal and std::sort, which is
  // not stable, still gives the same order each time.
  bool operator<(const Pick& o) const {
    if (date_high != o.date_high) return date_high < o.date_high;
    if (date_low != o.date_low) return date_low < o.date_low;
    if (employee != o.employee) return employee < o.employee;
    return recno < o.recno;
  }
};

// Packs what the output needs from a parsed card; card_of is the reverse, so a field added to one
// must be added to the other.
Pick pick_of(const Timecard& card) {
  Pick pick;
  std::uint64_t date = 0;
  // Shifts the date in from the left: "20261220" becomes 0x32303236 and 0x31323230. A shorter date
  // is filled up with zero bytes, which sort below any character and mark the end for card_of. The
  // cast to an unsigned byte keeps a character above 127 from spreading its sign over the bytes
  // already shifted in.
  for (std::size_t i = 0; i < 8; ++i)
    date = date << 8 | (i < card.date.size() ? static_cast<std::uint8_t>(card.date[i]) : 0u);
  pick.date_high = static_cast<std::uint32_t>(date >> 32);
  pick.date_low = static_cast<std::uint32_t>(date);
  pick.recno = card.recno;
  // A card with an empty memo keeps block 0, which card_of and the read-ahead both take as no
  // note.
  if (!card.memo.empty()) (void)dbt_reference(card.memo, &pick.memo_block);
  // Each field is at most four characters wide, so its number fits.
  pick.employee = static_cast<std::int16_t>(card.employee);
  pick.client = static_cast<std::int16_t>(card.client);
  pick.project = static_cast<std::int16_t>(card.project);
  pick.task = static_cast<std::int16_t>(card.task);
  pick.minutes = static_cast<std::int16_t>(card.minutes);
  pick.export_flag = static_cast<std::int8_t>(card.export_flag);
  pick.erased = card.erased;
  return pick;
}

// The caller passes the same Timecard for each pick, so the date and the memo are cleared first:
// one is built by appending, the other is set only for a card with a note.
void card_of(const Pick& pick, Timecard& card) {
  card.date.clear();
  std::uint64_t date = std::uint64_t{pick.date_high} << 32 | pick.date_low;
  // Takes the highest byte first, the order in which pick_of shifted them in, and stops at the
  // zero fill of a short date.
  for (int shift = 56; shift >= 0; shift -= 8) {
    char c = static_cast<char>(date >> shift & 0xFF);
    if (c == '\0') break;
    card.date += c;
  }
  card.recno = pick.recno;
  card.employee = pick.employee;
  card.client = pick.client;
  card.project = pick.project;
  card.task = pick.task;
  card.minutes = pick.minutes;
  card.export_flag = pick.export_flag;
  card.erased = pick.erased;
  card.memo.clear();
  // Writes the block number back as memo text, right-aligned in ten characters: block 42 becomes
  // eight spaces and "42". The largest 32-bit block has ten digits, so the text and its NUL fit
  // the field.
  if (pick.memo_block > 0) {
    char field[16];
    std::snprintf(field, sizeof field, "%10d", static_cast<int>(pick.memo_block));
    card.memo = field;
  }
}

// Records read per read while scanning the table.
constexpr std::uint16_t kScanBuffer = 32 * 1024;

// Bytes of note text read ahead and kept while the cards are written.
constexpr std::size_t kNotesAheadBudget = 8u << 20;

// The note of a card as the note lines show it, lines joined by "\n":
// from its text read ahead when there is one.
bool read_card_note(DbtHandle* notes, const Timecard& card, const char* read_ahead, NoteListing& listing,
                    std::string& note) {
  // Cleared before anything can fail, so on false the caller holds an empty note and not the
  // previous card's.
  note.clear();
  // A null read_ahead means the text was not kept in memory; the note is then fetched through the
  // card's memo reference.
  if (read_ahead)
    note_listing_of_text(read_ahead, listing);
  else if (!note_listing_of(notes, card.memo, listing))
    return false;
  for (int i = 0; i < listing.count; ++i) {
    // No separator is added while the note is still empty, so the lines "a", "", "b" give
    // "a\n\nb", with no newline at either end.
    if (!note.empty()) note += '\n';
    note += utf8_text(listing.lines[static_cast<std::size_t>(i)]);
  }
  return true;
}

}  // namespace

int cards_command(const std::vector<std::string>& args, CommandIo& io) {
  ParsedOptions options;
  int status = 0;
  if (!start_command(kSpec, args, &options, io, &status)) return status;
  if (!options.operands.empty()) return usage_error(io, kName, "unknown argument '" + options.operands[0] + "'");
  DateRange dates;
  if (!command_dates(options, kName, &dates, io, &status)) return status;
  // The bounds are compared as text with the date in the record, so a missing one becomes the
  // lowest or highest string of eight digits. A date of blanks sorts below "00000000" and falls
  // outside even the open range.
  std::string from = dates.from.empty() ? "00000000" : dates.from;
  std::string to = dates.to.empty() ? "99999999" : dates.to;
  std::string format = options.value("format", "csv");
  if (format != "csv" && format != "json") return usage_error(io, kName, "unknown format '" + format + "'");
  int person = 0;
  // Asks whether the option was given, not whether it has a value, so an empty ID is refused and
  // not taken as a missing option.
  if (options.values.count("person")) {
    std::string id = options.value("person");
    // The order of the tests matters: std::stoi runs only on one to three digits, where it can
    // neither throw nor overflow. "007" is person 7; "000" is refused, which leaves 0 free to mean
    // that no person was asked for.
    if (id.empty() || id.size() > 3 || !all_digits(id) || std::stoi(id) < 1)
      return usage_error(io, kName, "bad person ID '" + id + "'");
    person = std::stoi(id);
  }
  bool all = options.has("all");
  if (all && person) return usage_error(io, kName, "--all and --person exclude each other");

  if (!data_found(io, kName)) return 1;
  // Must come before the tables are loaded, so that the lists, the cards and the notes are all
  // read after it.
  start_reading();
  if (!load_tables_for_command(io, kName)) return 1;
  const bool billed = options.has("billing");
  RateTable rates;
  if (billed) {
    std::vector<RateError> errors;
    std::string path;
    // A missing rates file ends the command here, since --billing cannot do without it.
    if (load_rates_file(&rates, &errors, &path) == RatesFile::Absent)
      return command_failed(io, kName, "--billing needs the rates file " + printable_line(path));
    for (const RateError& e : errors)
      io.err += "hourdesk cards: " + printable_line(path) + (e.line ? ":" + std::to_string(e.line) : "") + ": " +
                e.message + "\n";
    if (!errors.empty()) return command_failed(io, kName, "the rates file has errors: nothing billed");
  }
  std::vector<std::int32_t> unrated;
  // Codes or texts of the list entries the cards must have; 0 any.
  int wanted[kListCount] = {};
  static const char* const kListOption[] = {"client", "project", "task"};
  // The list number indexes both wanted and kListOption, so the option names must stay in the
  // order of the list constants.
  for (int list = kClientList; list <= kTaskList; ++list) {
    if (!options.values.count(kListOption[list])) continue;
    std::string error;
    wanted[list] = resolve_list_entry(list, options.value(kListOption[list]), &error);
    // 0 stands for an entry that was not resolved, and it must not reach the scan, where it would
    // mean any entry.
    if (!wanted[list]) return usage_error(io, kName, error);
  }
  ReadOnlyTable store;
  if (!store.open(io, kName)) return 1;

  // The person whose cards are listed: the last one signed on, unless the
  // administrator asks for everyone or for someone else.
  read_last_person();
  int last = g_person.id;
  // The password is asked for only when the first two conditions hold, so a listing that needs
  // none shows no prompt. A refusal returns the status set by administrator_allowed.
  if (all && cards_need_administrator_password(kEveryone, last) && !administrator_allowed(io, kName, "--all", &status))
    return status;
  if (person && cards_need_administrator_password(person, last) &&
      !administrator_allowed(io, kName, "--person for another person", &status))
    return status;
  // Filled in after both password checks, so the default listing does not pass through them. With
  // --all the person stays 0, which the scan takes as no filter.
  if (!all && !person) person = last;

  // The scan keeps each listed card in 28 bytes; the output then writes
  // them one by one in order, so memory stays small for any table size.
  DbfHandle* table = g_tcdb.tc_table;
  if (dbf_set_buffer_size(table, kScanBuffer) != DbStatus::Ok)
    return command_failed(io, kName, "cannot read the timecard table (" + std::to_string(g_engine.db_error) + ")");
  std::vector<Pick> picks;
  std::int32_t count = tc_record_count(table);
  // The count comes from the table, so a negative one is raised to 0 before it turns into a huge
  // unsigned size. The reservation covers the case where each record is listed.
  picks.reserve(static_cast<std::size_t>(std::max(count, 0)));
  char text[kTcRecordText + 1];
  Timecard card;
  for (std::int32_t r = 1; r <= count; ++r) {
    int deleted = 0;
    if (dbf_read(table, r, text, &deleted) != DbStatus::Ok)
      return command_failed(io, kName,
                            "cannot read record " + std::to_string(r) + " (" + std::to_string(g_engine.db_error) + ")");
    // The table's deleted mark is what the command calls erased; such records are dropped here
    // unless --erased was given.
    if (deleted && !options.has("erased")) continue;
    // The date is the first eight characters of the record text, so a record outside the range is
    // skipped without being parsed.
    std::string_view date(text, 8);
    if (date < from || date > to) continue;
    tc_parse_record(std::string_view(text, kTcRecordText), r, deleted != 0, card);
    if (person && card.employee != person) continue;
    // The filters add up: a card must match each list that was asked for, and a 0 in wanted lets
    // any code through.
    if ((wanted[kClientList] && card.client != wanted[kClientList]) ||
        (wanted[kProjectList] && card.project != wanted[kProjectList]) ||
        (wanted[kTaskList] && card.task != wanted[kTaskList]))
      continue;
    picks.push_back(pick_of(card));
  }
  // Has to be done before the notes are read ahead, because those are filed by position in the
  // sorted vector.
  std::sort(picks.begin(), picks.end());

  NoteListing listing;
  // The notes are read ahead in the notes file's order, not one read per
  // card in date order.
  NoteTexts notes_ahead;
  {
    std::vector<NoteTexts::Wanted> noted;
    // The position i goes along with the block, so the texts can be read in another order and
    // still be found by pick. Picks without a note are left out.
    for (std::size_t i = 0; i < picks.size(); ++i)
      if (picks[i].memo_block > 0) noted.push_back({static_cast<std::uint32_t>(i), picks[i].memo_block});
    notes_ahead.read(g_tcdb.tc_notes, std::move(noted), kNotesAheadBudget);
  }
  CodeNames names;
  std::string note;
  bool csv = format == "csv";
  if (csv) {
    append_card_csv_heading(io.out);
    if (billed) io.out += ",billed_minutes,rate,amount";
    io.out += "\r\n";
  } else {
    io.out += "{\"schema\": " + std::to_string(kOutputSchema) + ", ";
    append_json_labels(io.out);
    io.out += ",\n \"cards\": [";
  }
  for (const Pick& pick : picks) {
    card_of(pick, card);
    // The loop variable is a reference into picks, so subtracting the start of the vector gives
    // the pick's position, the key used for the read-ahead. A copy in its place would break this.
    const char* read_ahead = notes_ahead.text_of(static_cast<std::uint32_t>(&pick - picks.data()));
    // An unreadable note costs a warning, not the listing: the card still goes out, with an empty
    // note, and the exit status is unaffected.
    if (!read_card_note(g_tcdb.tc_notes, card, read_ahead, listing, note))
      io.err += "hourdesk cards: warning: the note of record " + std::to_string(card.recno) + " cannot be read\n";
    BillingFigures figures;
    if (billed && card.erased) {
      figures.raw_minutes = std::clamp(card.minutes, 0, 9999);  // an erased card is not billed, as no report counts it
    } else if (billed) {
      // A card that no rule covers is still listed; its record number is collected for the one
      // warning at the end.
      figures = bill_card(rates, card);
      if (figures.unrated) unrated.push_back(card.recno);
    }
    CardFieldSource source{card, note, names};
    if (csv) {
      append_card_csv(io.out, source);
      if (billed) append_billing_csv(io.out, &figures);
      io.out += "\r\n";
    } else {
      // The first pick is known by its address and gets no comma; the later ones put theirs in
      // front, so none is left after the last card.
      io.out += &pick == picks.data() ? "\n  {" : ",\n  {";
      append_card_json_members(io.out, source);
      if (billed) append_billing_json(io.out, &figures);
      io.out += "}";
    }
    // Called after each card so that output need not pile up until the end; a failure stops the
    // listing with status 1.
    if (!flush_command_output(io)) return 1;
  }
  // With no cards the array closes on the line that opened it, giving "cards": []}; otherwise the
  // bracket gets a line of its own.
  if (!csv) io.out += picks.empty() ? "]}\n" : "\n ]}\n";
  io.err += unrated_warning(kName, unrated);
  return 0;
}
