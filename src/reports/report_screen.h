// The report screens: the REPORT SCREEN (criteria form), the SELECT
// SCREEN (activity selection) and the REPORT DESTINATION SELECTION
// SCREEN. They fill a ReportCriteria and run the report pipeline with
// screen hooks; the pipeline itself shows nothing.
#pragma once

#include <array>
#include <string>

#include "reports/report_criteria.h"

class ReportWorkFiles;

inline constexpr int kReportFieldCount = 10;

// One field of the REPORT SCREEN.
struct ReportField {
  int value_pos = 0;    // where the value is shown and edited
  int choice_pos = -1;  // where its choice bar is drawn; -1 for the dates
  std::string text;     // the date text as typed; unused for choice fields
  int choice = -1;      // chosen option, -1 none
  int width = 9;        // 9 for the dates, 10 for choice fields
};

struct ReportScreenState {
  std::array<ReportField, kReportFieldCount> fields;  // 0 FROM, 1 TO, 2-6 subtotals, 7 times, 8 percents, 9 notes
  int current = 0;                                    // field being edited
  ReportCriteria criteria;                            // what F2 stored
  std::array<int, 4> list_highlight{};                // SELECT SCREEN: highlighted item per list
};
extern ReportScreenState g_report_screen;

// Dates empty, hh.dd, no percents, no notes, no subtotals, highlights 0.
void reset_report_screen();

// The Reports function: 1 when left without a report (or nothing on
// file), 0 after a suspended or empty report.
int run_reports();

void draw_report_screen();
// 1 proceed (criteria stored), 0 redraw and edit again (after F3), -1 leave.
int report_form();
void show_report_field(int field);

// The SELECT SCREEN; F2 keeps the marks, Esc puts back those of its start.
void selection_screen();
// 0 when each list has a selected item; else the message and 1.
int check_each_list_selected();

// The destination screen and the outputs of one report, until Esc.
void report_output(const ReportCriteria& criteria, ReportWorkFiles& files);
