#pragma once
// Floating-point numbers as text that programs read: scripts and replies for
// the pages, JSON, request bodies, command lines, diagnostics that tests and
// benchmarks parse. Always "." and never a thousands separator, whatever
// the process locale: GTK sets LC_NUMERIC from the environment, and under a
// locale such as de_DE the printf family, std::to_string and strtod would
// write and read "2,5". Messages shown to the user may follow the locale;
// nothing here does. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// The shortest decimal text that reads back to the same value, as a JSON
// number: ".0" is appended to a whole number written without a point or
// exponent (12 -> "12.0", 59.5 -> "59.5", 1e21 -> "1e+21"). Not-a-number
// and infinities have no JSON form: they are written "0.0".
std::string format_float(double value);

// Fixed notation with exactly `decimals` digits after the point (0 to 17;
// 0 writes no point): format_fixed(2.0, 6) -> "2.000000", (34.04, 1) ->
// "34.0". Not-a-number and infinities are written as 0 in that form.
std::string format_fixed(double value, int decimals);

// The number the whole text spells, in decimal or exponent notation, with
// an optional leading "+" or "-"; leading and trailing blanks (spaces and
// tabs) are allowed. Anything else, an empty text, or a value beyond the
// range of a double gives none.
std::optional<double> parse_float(std::string_view text);

}  // namespace vantrel
