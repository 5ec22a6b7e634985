// The CSV dropout report.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/record/dropout_record.h"
#include "analysis/report/report_save.h"

namespace gapwarden {

// One CSV field: quoted only when it holds a comma, a double quote, CR or
// LF, a double quote inside doubled.
void write_csv_field(std::ostream& out, const std::string& field);

// The dropout report: UTF-8 without BOM, CRLF after every row, fields quoted
// only when they hold a comma, a double quote, CR or LF. Header first, then
// file, channel, track_name, start_tc, end_tc, duration_sec of each record.
void write_csv_report(std::ostream& out, const std::vector<DropoutRecord>& records, NameText names = NameText::raw);
// The same of records kept elsewhere, in the order given.
void write_csv_report(std::ostream& out, const std::vector<const DropoutRecord*>& records,
                      NameText names = NameText::raw);
// The report a piece at a time, with the same bytes: its header line, then
// one line per record.
void write_csv_header(std::ostream& out);
void write_csv_row(std::ostream& out, const DropoutRecord& record, NameText names = NameText::raw);

// The report of every finding, in the same CSV form: file, kind, channel,
// track_name, start_tc, end_tc, duration_sec, start_sec, end_sec, level_db
// (empty where a kind has none), samples, longest_run, dropout_kind (zero or
// floor, dropouts only) and review (the user's mark: reviewed, false_alarm
// or empty).
void write_findings_csv(std::ostream& out, const std::vector<DropoutRecord>& records, NameText names = NameText::raw);
// The findings report a piece at a time, with the same bytes.
void write_findings_csv_header(std::ostream& out);
void write_findings_csv_row(std::ostream& out, const DropoutRecord& record, NameText names = NameText::raw);
void save_findings_csv(const std::filesystem::path& target, const std::vector<DropoutRecord>& records);

// The text of a finding's level in dBFS as the reports give it, to two
// decimals ("-0.0" never; "-inf" for exact zeros), or empty for none.
std::string finding_level_text(const DropoutRecord& record);

// The CSV report's refusals are those of every report.
using CsvTargetRefused = ReportTargetRefused;

// save_report with the CSV report's bytes, its names escaped when the target
// is a terminal.
void save_csv_report(const std::filesystem::path& target, const std::vector<DropoutRecord>& records);

}  // namespace gapwarden
