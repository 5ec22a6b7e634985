// Sort keys of a record's columns and their order.
#include "app/record_sort.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <QString>

#include "analysis/text/number_text.h"

namespace gapwarden {

// Turns each record's cell into a key, sorts the keys and arranges the records to match. A number
// or timecode column without a value falls back to its text, so one column can mix numbers and
// texts. sorted_order builds every key once, before comparing, and sorts indexes; sort_records
// then moves the records into that order.
SortKey sort_key(const DropoutRecord& record, Column column) {
    if (column_info(column).kind != ColumnKind::text) {
        if (const std::optional<double> number = column_order_value(record, column)) return *number;
    }
    const std::string text = column_text(record, column);
    if (std::optional<double> number = parse_number(text)) return *number;
    // Unicode-aware lower case; UTF-8 bytes then compare in code point order.
    return QString::fromStdString(text).toLower().toStdString();
}

bool sort_key_less(const SortKey& a, const SortKey& b) {
    // The double is the variant's first alternative, so a lower index means a number before a
    // text.
    if (a.index() != b.index()) return a.index() < b.index();
    if (const double* x = std::get_if<double>(&a)) {
        const double y = std::get<double>(b);
        if (std::isnan(*x)) return false;
        if (std::isnan(y)) return true;
        return *x < y;
    }
    return std::get<std::string>(a) < std::get<std::string>(b);
}

std::vector<std::size_t> sorted_order(const std::vector<DropoutRecord>& records, Column column, bool descending) {
    std::vector<SortKey> keys;
    keys.reserve(records.size());
    for (const DropoutRecord& record : records) keys.push_back(sort_key(record, column));

    std::vector<std::size_t> order(records.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
        // Descending swaps the operands instead of reversing the result, which keeps equal keys in
        // their present order.
        return descending ? sort_key_less(keys[j], keys[i]) : sort_key_less(keys[i], keys[j]);
    });
    return order;
}

void sort_records(std::vector<DropoutRecord>& records, Column column, bool descending) {
    std::vector<DropoutRecord> sorted;
    sorted.reserve(records.size());
    // Moving out is possible because each index occurs once in the order.
    for (std::size_t i : sorted_order(records, column, descending)) sorted.push_back(std::move(records[i]));
    records = std::move(sorted);
}

}  // namespace gapwarden
