// How the results table sorts a column: by number, time or text.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "analysis/record/dropout_record.h"
#include "analysis/record/record_columns.h"

namespace gapwarden {

// The key a column sorts by: for number and timecode columns their value
// (the channel's number, the time of day); for text columns the text read
// as a number when it reads in full as a decimal number (inf and nan
// included), otherwise the text in lower case. Numbers order before texts.
using SortKey = std::variant<double, std::string>;

SortKey sort_key(const DropoutRecord& record, Column column);

// Total order over keys; NaN sorts after every other number so that a column
// holding "nan" still has a strict weak ordering.
bool sort_key_less(const SortKey& a, const SortKey& b);

// Stable sort by column, ascending or descending; records with equal keys
// keep their present relative order in both directions.
void sort_records(std::vector<DropoutRecord>& records, Column column, bool descending);
// The order sort_records puts records in: the index of each record, first
// to last.
std::vector<std::size_t> sorted_order(const std::vector<DropoutRecord>& records, Column column, bool descending);

}  // namespace gapwarden
