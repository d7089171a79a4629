#include "util/float_format.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>

namespace vantrel {

std::string format_float(double value) {
    if (!std::isfinite(value)) return "0.0";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc{}) return "0.0";  // cannot happen with 64 bytes
    std::string out(buf, end);
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

std::string format_fixed(double value, int decimals) {
    decimals = std::clamp(decimals, 0, 17);
    if (!std::isfinite(value)) value = 0;
    // 309 digits before the point at most, the sign, the point, 17 after.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc{}) return "0";  // cannot happen with 400 bytes
    return std::string(buf, end);
}

namespace {

// Decimal digits, an optional point with more of them (one digit at least
// on either side), an optional exponent: what a program writes.
bool plain_decimal(std::string_view t) {
    auto digits = [&t](std::size_t& at) {
        const std::size_t from = at;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
        return at - from;
    };
    std::size_t at = 0;
    std::size_t mantissa = digits(at);
    if (at < t.size() && t[at] == '.') {
        ++at;
        mantissa += digits(at);
    }
    if (mantissa == 0) return false;
    if (at < t.size() && (t[at] == 'e' || t[at] == 'E')) {
        ++at;
        if (at < t.size() && (t[at] == '+' || t[at] == '-')) ++at;
        if (digits(at) == 0) return false;
    }
    return at == t.size();
}

}  // namespace

std::optional<double> parse_float(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!plain_decimal(text)) return std::nullopt;
    // The C locale's strtod, whatever the process's locale: std::from_chars
    // would do, but not every standard library the program is built with
    // has it for floating point.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    if (!c_locale) return std::nullopt;
    const std::string copy(text);
    errno = 0;
    const double value = strtod_l(copy.c_str(), nullptr, c_locale);
    if (errno == ERANGE && std::isinf(value)) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace vantrel
