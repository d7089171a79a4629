#pragma once
// Date and time formatting with "%"-patterns, English names whatever the
// process locale. Specifiers:
//   %Y year (at least 4 digits, "-" when negative)   %y last two digits of the year
//   %m month 01-12      %d day 01-31        %e day, space-padded to 2
//   %H hour 00-23       %I hour 01-12       %M minute 00-59     %S second 00-60
//   %3f milliseconds in three digits         %p "AM" or "PM"
//   %b "Jan".."Dec"     %B "January"..      %a "Sun".."Sat"     %A "Sunday"..
//   %-d %-m %-H %-I %-M %-S  the same without a leading zero
//   %% a percent sign
// Any other specifier, or a lone "%" at the end, is an error. Pure except
// for the local time zone (read through localtime_r); any thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vantrel {

struct CivilTime {
    int64_t year = 1970;
    int month = 1;      // 1-12
    int day = 1;        // 1-31
    int hour = 0;       // 0-23
    int minute = 0;
    int second = 0;     // 0-60
    int millisecond = 0;
    int weekday = 4;    // 0 = Sunday
};

Result<std::string> format_civil(const CivilTime& t, std::string_view pattern);

// The local date and time of an instant.
Result<CivilTime> to_local_civil(std::chrono::system_clock::time_point t);
// The local date and time of Unix seconds; fails when the UTC date's year
// lies outside -262143..262142 or the local time cannot be computed.
Result<CivilTime> local_civil_from_unix(int64_t unix_seconds);
// The UTC date and time of Unix seconds (floor division; never fails for
// any int64, the year may be far out).
CivilTime utc_civil_from_unix(int64_t unix_seconds);

// format_civil(to_local_civil(t), pattern).
Result<std::string> format_local(std::chrono::system_clock::time_point t, std::string_view pattern);
// format_civil(local_civil_from_unix(s), pattern).
Result<std::string> format_local_unix(int64_t unix_seconds, std::string_view pattern);

}  // namespace vantrel
