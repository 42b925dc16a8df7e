// The forgotten-timer notice.
#include "commands/timer_notice.h"

#include <cstdio>

#include "commands/command_support.h"
#include "dates/dates.h"
#include "db/timecards/tc.h"
#include "platform/settings.h"
#include "reports/card_fields.h"
#include "screen/console.h"
#include "screen/screen.h"
#include "timecards/person.h"
#include "timecards/tables.h"
#include "timecards/timer.h"

std::int64_t timer_run_minutes() {
  if (!timer_running()) return 0;
  return elapsed_minutes(false) - g_timer.base_minutes;
}

std::string hours_minutes(std::int64_t minutes) {
  // Below zero, both / and % would carry a minus sign, so -5 would print as "0:-5"; the clamp
  // gives "0:00".
  if (minutes < 0) minutes = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(minutes / 60),
                static_cast<long long>(minutes % 60));
  return text;
}

namespace {

std::string card_codes(const Timecard& card) {
  return code_name(kClientList, card.client) + " / " + code_name(kProjectList, card.project) + " / " +
         code_name(kTaskList, card.task);
}

}  // namespace

// Control bytes of the names come out as their glyphs: the line goes to a
// terminal, often inside a shell prompt.
std::string timer_card_line(const Timecard& card) {
  return control_glyphs(iso_date(card.date) + "  " + card_codes(card), false);
}

std::string forgotten_timer_notice(const Timecard& card, int warn_hours) {
  if (warn_hours <= 0 || !timer_running()) return std::string();
  std::int64_t minutes = timer_run_minutes();
  // The widening to 64 bits comes before the multiplication, so a large setting cannot overflow an
  // int. With 8 hours the limit is 480 minutes: 479 gives no notice, 480 does.
  if (minutes < static_cast<std::int64_t>(warn_hours) * 60) return std::string();
  return "THE TIMER HAS BEEN RUNNING FOR " + hours_minutes(minutes) + " ON THE TIMECARD OF " +
         stored_to_display_date(card.date) + " (" + card_codes(card) + ")";
}

bool show_forgotten_timer_notice(bool for_signed_on) {
  // The argument has to match the password setting, so a call at start-up and another after
  // sign-on cannot both show the notice while that setting stays the same.
  if (!timer_running() || for_signed_on != (g_tables.passwords_on != 0)) return false;
  Timecard card;
  if (!tc_read_into_slot(g_timer.record, card)) return false;
  if (for_signed_on && !may_see_cards_of(card.employee)) return false;
  // This string only decides whether a notice is due. The text that goes to the console is built
  // again below with the names in their stored bytes.
  std::string notice = forgotten_timer_notice(card, g_settings.timer_warn_hours);
  if (notice.empty()) return false;
  if (for_signed_on) clear_screen();
  // The names are UTF-8 here; the console takes CP437 bytes, so the notice
  // names the codes as the lists hold them.
  int unused = 0;
  // The card's numbers count from 1 while code_text is given an index from 0, hence the - 1;
  // code_name above takes the card's number unchanged.
  std::string codes = code_text(kClientList, card.client - 1, &unused) + " / " +
                      code_text(kProjectList, card.project - 1, &unused) + " / " +
                      code_text(kTaskList, card.task - 1, &unused);
  std::string text = "THE TIMER HAS BEEN RUNNING FOR " + hours_minutes(timer_run_minutes()) + " ON THE TIMECARD OF " +
                     stored_to_display_date(card.date) + "\n(" + codes + ")";
  console_write("\n\n" + text + "\nSTOP IT IN THE VIEW WINDOW IF IT WAS FORGOTTEN. PRESS ANY KEY TO CONTINUE...");
  read_key();
  return true;
}
