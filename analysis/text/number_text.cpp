// Exact three-decimal rounding, shortest number text and locale-free parsing.
#include "analysis/text/number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "analysis/text/ascii_text.h"

namespace gapwarden {

double round3(double x) {
    if (!std::isfinite(x)) return x;
    // to_chars with a precision works from the exact binary value and breaks
    // exact ties towards the even digit; reading the decimal back gives the
    // nearest double. Large magnitudes need the room: 1e308 has 309 digits.
    std::array<char, 400> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, 3);
    if (ec != std::errc{}) return x;
    double rounded = 0.0;
    std::from_chars(buf.data(), end, rounded);
    return rounded;
}

std::string format_number(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";

    // Shortest round-trip digits, taken from the scientific form d.ddde±XX.
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific);
    if (ec != std::errc{}) return "nan";
    std::string sci(buf.data(), end);

    std::string sign;
    std::size_t pos = 0;
    if (sci[0] == '-') {
        sign = "-";
        pos = 1;
    }
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (std::size_t i = pos; i < e_at; ++i)
        if (sci[i] != '.') digits += sci[i];
    const int exponent = std::atoi(sci.c_str() + e_at + 1);

    std::string out = sign;
    // Plain decimal notation for 1e-4 <= |x| < 1e16, an exponent otherwise.
    if (exponent < -4 || exponent >= 16) {
        out.append(digits, 0, 1);
        if (digits.size() > 1) out.append(".").append(digits, 1);
        out.append(exponent < 0 ? "e-" : "e+");
        const std::string exp_text = std::to_string(std::abs(exponent));
        if (exp_text.size() < 2) out.append("0");
        return out.append(exp_text);
    }
    if (exponent < 0) {
        out.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
        return out;
    }
    const auto int_len = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_len) return out.append(digits).append(int_len - digits.size(), '0').append(".0");
    return out.append(digits, 0, int_len).append(".").append(digits, int_len);
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where the parts of a decimal number end: digits [. digits] | . digits,
// then an optional exponent.
struct NumberShape {
    std::size_t int_end = 0;       // after the whole digits
    std::size_t mantissa_end = 0;  // after the fraction, where the exponent starts
};

// The shape of text when the whole of it is a decimal number, else nothing.
std::optional<NumberShape> number_shape(std::string_view text) {
    std::size_t i = 0;
    std::size_t int_digits = 0;
    std::size_t frac_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++int_digits;
    NumberShape shape;
    shape.int_end = i;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    shape.mantissa_end = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const std::size_t exp_digits_start = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        if (i == exp_digits_start) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    return shape;
}

// What a number out of the double's range reads as: infinity on overflow,
// zero on underflow. Which one it was follows from the decimal position of
// the first significant digit and the exponent.
double out_of_range_value(std::string_view text, const NumberShape& shape) {
    long long exponent = 0;
    if (shape.mantissa_end < text.size()) {
        std::string_view exp_text = text.substr(shape.mantissa_end + 1);
        const bool exp_negative = exp_text.front() == '-';
        if (exp_text.front() == '+' || exp_text.front() == '-') exp_text.remove_prefix(1);
        for (char c : exp_text) {
            exponent = exponent * 10 + (c - '0');
            if (exponent > 1'000'000'000) break;
        }
        if (exp_negative) exponent = -exponent;
    }
    long long lead = 0;  // decimal position of the first non-zero digit
    std::size_t k = 0;
    while (k < shape.int_end && text[k] == '0') ++k;
    if (k < shape.int_end) {
        lead = static_cast<long long>(shape.int_end - k);
    } else {
        std::size_t f = shape.int_end + 1;
        long long zeros = 0;
        while (f < shape.mantissa_end && text[f] == '0') ++f, ++zeros;
        lead = -zeros;
    }
    return exponent + lead > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
    text = trim_ascii_blanks(text);

    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (equals_ignoring_case(text, "nan")) return std::numeric_limits<double>::quiet_NaN();

    const std::optional<NumberShape> shape = number_shape(text);
    if (!shape) return std::nullopt;
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        value = out_of_range_value(text, *shape);
    } else if (ec != std::errc{} || ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace gapwarden
