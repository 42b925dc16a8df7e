// The forgotten timer: a timer still running after the TIMERWARN setting's
// hours is named at start-up (before the main menu) and by `hourdesk
// timer`. Nothing is changed; the user decides in the view window.
#pragma once

#include <cstdint>
#include <string>

struct Timecard;

// Minutes the running timer has counted since it started (its card's
// earlier minutes not included).
std::int64_t timer_run_minutes();

// "12:34" of a minute count (hours not limited).
std::string hours_minutes(std::int64_t minutes);

// The card as one line of UTF-8: "2026-12-20  Client / Project / Task".
std::string timer_card_line(const Timecard& card);

// The notice for the timed card when the running timer has run at least
// warn_hours hours, else "" (also for warn_hours 0, which turns it off):
// "THE TIMER HAS BEEN RUNNING FOR 12:34 ON THE TIMECARD OF 12/20/26
// (Client / Project / Task)".
std::string forgotten_timer_notice(const Timecard& card, int warn_hours);

// Shows the notice on the console and waits for a key when one is due;
// true when it was shown. With passwords off it comes at start-up, after
// the timer file was read, to whoever starts the program (for_signed_on
// false). With passwords on it waits for the sign-on (for_signed_on true)
// and goes only to the timer's person or the administrator: the times and
// codes of one person's work are not shown to another.
bool show_forgotten_timer_notice(bool for_signed_on = false);
