#pragma once
// Strict JSON reading for the program's own files (prefs.json, history.json,
// device.json) and for command arguments.
//
// parse_strict accepts exactly one JSON value: only space, tab, line feed and
// carriage return may stand before or after it (a byte-order mark, comments
// or trailing text are refused), strings must be valid UTF-8, and a key that
// the caller names unique may occur at most once in its object. Other keys
// may repeat; the last occurrence wins, which does not matter to readers
// that skip them.
//
// The record helpers read a record given either as an object with named
// fields (any order, unknown keys skipped) or as an array of its fields in
// order. All functions are pure and may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace vantrel {

// Whether `key` must be unique in an object found at nesting depth `depth`
// (0 = the top-level value, 1 = a value inside it, ...).
using UniqueKeyRule = std::function<bool(std::size_t depth, std::string_view key)>;

Result<nlohmann::json> parse_strict(std::string_view text, const UniqueKeyRule& unique_key = {});

// A rule that makes the given keys unique in objects at exactly `depth`.
UniqueKeyRule unique_keys_at(std::size_t depth, std::vector<std::string> keys);

struct FieldSpec {
    std::string_view name;
    bool required_in_object = true;
};

// The fields of one record, in the order of `fields`: from an object by key
// (a missing field that is not required is null), or from an array by
// position (it must hold between `min_array_len` and fields.size()
// elements; the missing trailing ones are null). Any other value fails.
// The pointers point into `value`. `record` names the record in messages.
Result<std::vector<const nlohmann::json*>> record_fields(const nlohmann::json& value,
                                                         std::span<const FieldSpec> fields,
                                                         std::size_t min_array_len,
                                                         std::string_view record);

// Typed reads of one field (null pointer = absent). `name` is used in messages.
Result<bool> read_bool(const nlohmann::json* v, std::string_view name);
Result<std::string> read_string(const nlohmann::json* v, std::string_view name);
// Absent or null gives none.
Result<std::optional<std::string>> read_optional_string(const nlohmann::json* v,
                                                        std::string_view name);
// An integer without fraction or exponent in the signed 64-bit range.
Result<int64_t> read_i64(const nlohmann::json* v, std::string_view name);
// A non-negative integer without fraction or exponent.
Result<uint64_t> read_u64(const nlohmann::json* v, std::string_view name);
// Any JSON number; an infinity or NaN (possible only in values built in code) fails.
Result<double> read_f64(const nlohmann::json* v, std::string_view name);

// The JSON type of a value as messages name it ("string", "null", ...).
std::string_view json_type_name(const nlohmann::json& v);

// Compact JSON text; invalid UTF-8 in strings is replaced (U+FFFD) rather
// than thrown.
std::string dump_compact(const nlohmann::json& v);
std::string dump_compact(const nlohmann::ordered_json& v);

}  // namespace vantrel
