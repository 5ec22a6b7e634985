#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dropout_record.h"

namespace gapwarden {

// The key a column sorts by: the value as a number when it is one or its
// text reads in full as a decimal number (inf and nan included), otherwise
// its text in lower case. Numbers order before texts.
using SortKey = std::variant<double, std::string>;

SortKey sort_key(const DropoutRecord& record, std::string_view column);

// Total order over keys; NaN sorts after every other number so that a column
// holding "nan" still has a strict weak ordering.
bool sort_key_less(const SortKey& a, const SortKey& b);

// Stable sort by column, ascending or descending; records with equal keys
// keep their present relative order in both directions.
void sort_records(std::vector<DropoutRecord>& records, std::string_view column, bool descending);

}  // namespace gapwarden
