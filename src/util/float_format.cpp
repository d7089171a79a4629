#include "util/float_format.h"

#include <charconv>
#include <cmath>
#include <string_view>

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

}  // namespace vantrel
