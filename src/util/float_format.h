#pragma once
// Shortest round-trip writing of 64-bit floats as JSON numbers: the shortest
// decimal text that reads back to the same value, with ".0" appended when it
// is a whole number written without a point or exponent (12 -> "12.0",
// 59.5 -> "59.5", 1e21 -> "1e+21"). Not-a-number and infinities have no JSON
// form: they are written "0.0". Pure; any thread.

#include <string>

namespace vantrel {

std::string format_float(double value);

}  // namespace vantrel
