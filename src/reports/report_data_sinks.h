// The csv and json sinks of a report: the report's groups (and with notes
// its cards) as data for scripts, in fixed English names whatever the
// categories are called (man hourdesk, OUTPUT FORMATS). Each appends its
// document to a string the caller owns and writes out; the page text and
// the HTML page are other sinks (report_writer.h, html_sink.h).
#pragma once

#include <memory>
#include <string>

#include "reports/report_sink.h"

// csv (RFC 4180, UTF-8, CR LF): one row for the total, one per group and
// with notes one per card, in one fixed set of columns whatever the levels.
std::unique_ptr<ReportSink> make_csv_sink(std::string& out);

// json: one document with "schema", the groups nested as the levels are,
// each with its cards when notes are asked for; written whole at the end.
std::unique_ptr<ReportSink> make_json_sink(std::string& out);
