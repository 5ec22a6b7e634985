// Numbers as the reports write them: exact rounding and shortest round-trip text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gapwarden {

// The exact value of x correctly rounded to 3 decimal places (an exact tie
// goes to the even digit), returned as the double nearest to that decimal.
double round3(double x);

// Shortest decimal text that reads back as the same double, with at least one
// digit after the decimal point: 0.3, 2.0, 0.52, 25.0. Very large and very
// small magnitudes use an exponent (1e+16, 1e-05); inf, -inf and nan as words.
std::string format_number(double x);

// Reads a text that is, in full, a decimal floating-point number: optional
// sign, digits with an optional decimal point, optional exponent, white space
// around it allowed; the words inf, infinity and nan in any case also count.
// Independent of the C locale.
std::optional<double> parse_number(std::string_view text);

}  // namespace gapwarden
