/*
 * Converts instants to calendar fields and renders them as text. utc_civil_from_unix computes UTC
 * fields by integer arithmetic, the local paths go through localtime_r, and format_civil writes a
 * CivilTime with a small strftime-like pattern. format_local and format_local_unix chain a
 * conversion and format_civil, passing on any conversion failure as their error.
 */
#include "util/time_format.h"

#include <ctime>

namespace vantrel {

namespace {

constexpr const char* kMonthsShort[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kMonthsLong[12] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};
constexpr const char* kDaysShort[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kDaysLong[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

constexpr int64_t kMinYear = -262143;
constexpr int64_t kMaxYear = 262142;

int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    // Rounds toward negative infinity: floor_div(-1, 1000) is -1 where plain division gives 0.
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Proleptic Gregorian date of a day count from 1970-01-01 (the well-known
// era-based conversion, exact for every int64 day count used here).
void civil_from_days(int64_t z, int64_t& y, int& m, int& d) {
    // Shifts the count so that each computed year begins on 1 March and its leap day comes last;
    // 146097 is the number of days in one 400-year Gregorian cycle.
    z += 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;
    // yoe counts years within the era (0 to 399), correcting for the leap days that the 4-, 100-
    // and 400-year rules add.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March, so 10 and 11 are January and February, which belong to the next
    // civil year.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

void pad(std::string& out, int64_t v, int width, char fill = '0') {
    bool neg = v < 0;
    // The magnitude of INT64_MIN does not fit; years never get near it.
    std::string digits = std::to_string(neg ? -v : v);
    // A negative value puts its sign before the padding: -5 at width 4 gives "-0005".
    if (neg) out += '-';
    for (int i = static_cast<int>(digits.size()); i < width; ++i) out += fill;
    out += digits;
}

// Hours 0 and 12 both show as 12: hour 0 is 12 AM, and 13 is 1 PM.
int hour12(int h) { return h % 12 == 0 ? 12 : h % 12; }

Result<CivilTime> from_tm(const std::tm& tm, int millisecond) {
    CivilTime c;
    c.year = static_cast<int64_t>(tm.tm_year) + 1900;
    c.month = tm.tm_mon + 1;
    c.day = tm.tm_mday;
    c.hour = tm.tm_hour;
    c.minute = tm.tm_min;
    c.second = tm.tm_sec;
    c.weekday = tm.tm_wday;
    c.millisecond = millisecond;
    return c;
}

Result<CivilTime> local_from_time_t(int64_t secs, int millisecond) {
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return fail("the local time cannot be computed");
    return from_tm(tm, millisecond);
}

}  // namespace

Result<std::string> format_civil(const CivilTime& t, std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() + 16);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c != '%') {
            out += c;
            continue;
        }
        // A lone trailing "%" is an error rather than literal text.
        if (++i >= pattern.size()) return fail("a date pattern ends in \"%\"");
        char s = pattern[i];
        bool no_pad = false;
        // "%-" drops zero padding and "%3f" writes milliseconds in three digits; both need one
        // more character.
        if (s == '-' || s == '3') {
            if (i + 1 >= pattern.size()) return fail("a date pattern ends in an incomplete specifier");
            char next = pattern[++i];
            if (s == '3') {
                if (next != 'f') return fail(std::string("unknown date specifier %3") + next);
                pad(out, t.millisecond, 3);
                continue;
            }
            no_pad = true;
            s = next;
        }
        // Example: day 5 gives "05" for %d and "5" for %-d.
        int width = no_pad ? 1 : 2;
        switch (s) {
            // A specifier without a numeric form refuses the "-" flag and fails as unknown, as
            // "%-Y" does.
            case 'Y': if (no_pad) goto unknown; pad(out, t.year, 4); break;
            // The double remainder keeps negative years in 0 to 99: year -1 gives 99.
            case 'y': if (no_pad) goto unknown; pad(out, ((t.year % 100) + 100) % 100, 2); break;
            case 'm': pad(out, t.month, width); break;
            case 'd': pad(out, t.day, width); break;
            case 'e': if (no_pad) goto unknown; pad(out, t.day, 2, ' '); break;
            case 'H': pad(out, t.hour, width); break;
            case 'I': pad(out, hour12(t.hour), width); break;
            case 'M': pad(out, t.minute, width); break;
            case 'S': pad(out, t.second, width); break;
            case 'p': if (no_pad) goto unknown; out += t.hour < 12 ? "AM" : "PM"; break;
            case 'b': if (no_pad) goto unknown; out += kMonthsShort[(t.month - 1) % 12]; break;
            case 'B': if (no_pad) goto unknown; out += kMonthsLong[(t.month - 1) % 12]; break;
            case 'a': if (no_pad) goto unknown; out += kDaysShort[t.weekday % 7]; break;
            case 'A': if (no_pad) goto unknown; out += kDaysLong[t.weekday % 7]; break;
            case '%': if (no_pad) goto unknown; out += '%'; break;
            default:
            unknown:
                return fail(std::string("unknown date specifier %") + (no_pad ? "-" : "") + s);
        }
    }
    return out;
}

CivilTime utc_civil_from_unix(int64_t unix_seconds) {
    // Remainder first: days * 86400 would overflow near the ends of int64.
    int64_t sod = unix_seconds % 86400;
    int64_t days = unix_seconds / 86400;
    if (sod < 0) {
        sod += 86400;
        days -= 1;
    }
    CivilTime c;
    civil_from_days(days, c.year, c.month, c.day);
    c.hour = static_cast<int>(sod / 3600);
    c.minute = static_cast<int>(sod / 60 % 60);
    c.second = static_cast<int>(sod % 60);
    // 1970-01-01 was a Thursday, weekday 4 when Sunday is 0; the extra +7 keeps earlier days
    // non-negative.
    c.weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);
    return c;
}

Result<CivilTime> local_civil_from_unix(int64_t unix_seconds) {
    CivilTime utc = utc_civil_from_unix(unix_seconds);
    // The UTC year screens the input before localtime_r is called, so a date outside kMinYear to
    // kMaxYear fails here.
    if (utc.year < kMinYear || utc.year > kMaxYear) return fail("the date is out of range");
    // Unix seconds carry no fraction, so the milliseconds are 0.
    return local_from_time_t(unix_seconds, 0);
}

Result<CivilTime> to_local_civil(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto ms = floor<milliseconds>(t.time_since_epoch()).count();
    // floor_div keeps the milliseconds in 0 to 999 before the epoch: -1 ms gives second -1 and
    // millisecond 999.
    int64_t secs = floor_div(ms, 1000);
    int millis = static_cast<int>(ms - secs * 1000);
    return local_from_time_t(secs, millis);
}

Result<std::string> format_local(std::chrono::system_clock::time_point t, std::string_view pattern) {
    auto civil = to_local_civil(t);
    if (!civil) return std::unexpected(civil.error());
    return format_civil(*civil, pattern);
}

Result<std::string> format_local_unix(int64_t unix_seconds, std::string_view pattern) {
    auto civil = local_civil_from_unix(unix_seconds);
    if (!civil) return std::unexpected(civil.error());
    return format_civil(*civil, pattern);
}

}  // namespace vantrel
