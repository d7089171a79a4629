#include "util/float_format.h"

#include <algorithm>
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

std::optional<double> parse_float(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars takes neither a sign of its own here nor "inf" and "nan"
    // as numbers a program writes.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.')) {
        return std::nullopt;
    }
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace vantrel
