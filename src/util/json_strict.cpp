/*
 * Parses JSON text into an nlohmann::json through a SAX builder that rejects a repeated key
 * wherever the caller's rule marks it unique, and reads records out of the result. parse_strict
 * feeds the text to StrictBuilder, which keeps a stack of pointers to the containers still open
 * and a parallel stack of per-object frames holding the unique keys already seen. record_fields
 * turns an object or array record into a vector of field pointers into the parsed value. The
 * read_* functions turn each of those pointers into a checked value, or into an error that names
 * the field.
 */
#include "util/json_strict.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <limits>

namespace vantrel {

using nlohmann::json;

namespace {

// Builds the document like nlohmann's own DOM parser, but refuses a repeated
// key where the caller's rule says it must be unique (nlohmann would keep
// the last value silently).
class StrictBuilder {
public:
    // The rule is held by reference, so it must outlive the builder; parse_strict keeps the
    // caller's rule alive for the whole parse.
    explicit StrictBuilder(const UniqueKeyRule& rule) : rule_(rule) {}

    // Each value callback places its value through insert; returning false makes sax_parse stop
    // and report failure.
    bool null() { return put(json(nullptr)); }
    bool boolean(bool v) { return put(json(v)); }
    bool number_integer(json::number_integer_t v) { return put(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
    // The number's source text is ignored; only the parsed double is kept.
    bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
    bool string(json::string_t& v) { return put(json(std::move(v))); }
    bool binary(json::binary_t&) {
        error_ = "binary values are not JSON";
        return false;
    }

    // The depth is the number of containers open before this one, read before the push: a
    // top-level object is at depth 0, and an object inside it or inside a top-level array is at 1,
    // matching the depth a UniqueKeyRule is given.
    bool start_object(std::size_t) {
        std::size_t depth = stack_.size();
        json* obj = insert(json::object());
        if (!obj) return false;
        // Pointers kept on stack_ stay usable because only the newest element of an array is ever
        // open, so a push_back that moves an array's elements moves only closed values, and an
        // object's entries do not move when keys are added.
        stack_.push_back(obj);
        frames_.push_back(Frame{depth, {}});
        return true;
    }
    // Only objects produce keys, so frames_.back() is the frame of the object holding this key.
    // Example: with unique_keys_at(0, {"id"}), the text {"id":1,"id":2} fails at the second key
    // with "duplicate field `id`", while {"x":1,"x":2} parses with x = 2.
    bool key(json::string_t& k) {
        Frame& f = frames_.back();
        if (rule_ && rule_(f.depth, k)) {
            if (std::find(f.unique_seen.begin(), f.unique_seen.end(), k) != f.unique_seen.end()) {
                error_ = "duplicate field `" + k + "`";
                return false;
            }
            f.unique_seen.push_back(k);
        }
        // The key is kept until the value that follows it is inserted.
        key_ = std::move(k);
        return true;
    }
    bool end_object() {
        // Both stacks shrink together, which keeps each frame beside its container.
        stack_.pop_back();
        frames_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        json* arr = insert(json::array());
        if (!arr) return false;
        stack_.push_back(arr);
        frames_.push_back(Frame{});  // arrays have no keys; keeps frames_ aligned with stack_
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        frames_.pop_back();
        return true;
    }
    // nlohmann's own message becomes the parse error.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error_ = ex.what();
        return false;
    }

    // Moves the root out; parse_strict calls it once, after a successful parse.
    json take() { return std::move(root_); }
    const std::string& error() const { return error_; }

private:
    // There is one frame per open container; an array's frame stays empty and is never consulted.
    struct Frame {
        std::size_t depth = 0;
        std::vector<std::string> unique_seen;
    };

    bool put(json v) { return insert(std::move(v)) != nullptr; }

    // With nothing open, the value becomes the root; inside an array it is appended; inside an
    // object it goes under the last key read. The returned pointer lets start_object and
    // start_array push the new container.
    json* insert(json v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        json* top = stack_.back();
        if (top->is_array()) {
            top->push_back(std::move(v));
            return &top->back();
        }
        // operator[] creates the entry or finds the one with the same name, so for a key the rule
        // does not mark, the assignment replaces the earlier value and the last occurrence wins.
        json& slot = (*top)[key_];
        slot = std::move(v);
        return &slot;
    }

    const UniqueKeyRule& rule_;
    json root_;
    std::vector<json*> stack_;
    std::vector<Frame> frames_;
    std::string key_;
    std::string error_;
};

}  // namespace

Result<json> parse_strict(std::string_view text, const UniqueKeyRule& unique_key) {
    // nlohmann skips a UTF-8 byte-order mark on its own; the files must not have one.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("a byte-order mark precedes the value");
    StrictBuilder builder(unique_key);
    try {
        // strict=true makes the parse fail on anything but whitespace after the value, and
        // ignore_comments=false makes a comment a parse error.
        bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
        // The builder's message is used when a callback set one; the fallback covers a stop
        // without a message.
        if (!ok) return fail(builder.error().empty() ? "malformed JSON" : builder.error());
    } catch (const std::exception& ex) {
        // An exception that leaves the parse gives the same failure, with its text kept as the
        // cause.
        return fail("malformed JSON", Error(ex.what()));
    }
    return builder.take();
}

UniqueKeyRule unique_keys_at(std::size_t depth, std::vector<std::string> keys) {
    // The keys are moved into the lambda, so the rule owns its copy. Example: unique_keys_at(1,
    // {"id"}) marks "id" only in objects one level below the top, not in the top-level object.
    return [depth, keys = std::move(keys)](std::size_t d, std::string_view key) {
        return d == depth && std::find(keys.begin(), keys.end(), key) != keys.end();
    };
}

// Signed and unsigned integers share one name, so messages never show how nlohmann stored a
// number; binary and discarded values fall to "other".
std::string_view json_type_name(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer";
        case json::value_t::number_float: return "floating point";
        case json::value_t::string: return "string";
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "other";
    }
}

Result<std::vector<const json*>> record_fields(const json& value, std::span<const FieldSpec> fields,
                                               std::size_t min_array_len, std::string_view record) {
    // Every slot starts null, so a field absent from an object, or a trailing field beyond the
    // array's length, reads as absent.
    std::vector<const json*> out(fields.size(), nullptr);
    if (value.is_object()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // Only the named fields are looked up, so any other key in the object is ignored.
            auto it = value.find(std::string(fields[i].name));
            if (it != value.end()) {
                out[i] = &*it;
            } else if (fields[i].required_in_object) {
                return fail("missing field `" + std::string(fields[i].name) + "`");
            }
        }
        return out;
    }
    if (value.is_array()) {
        std::size_t n = value.size();
        // Example: with three fields and min_array_len 2, [a, b] gives {a, b, null}, while [a]
        // fails with "invalid length 1, expected <record> with 2 to 3 elements".
        if (n < min_array_len || n > fields.size()) {
            return fail("invalid length " + std::to_string(n) + ", expected " + std::string(record) +
                        " with " + std::to_string(min_array_len) + " to " +
                        std::to_string(fields.size()) + " elements");
        }
        // The pointers address elements of `value`, which must outlive the result.
        for (std::size_t i = 0; i < n; ++i) out[i] = &value[i];
        return out;
    }
    return fail("invalid type: " + std::string(json_type_name(value)) + ", expected " +
                std::string(record));
}

namespace {
std::unexpected<Error> missing(std::string_view name) {
    return fail("missing field `" + std::string(name) + "`");
}
std::unexpected<Error> wrong_type(const json& v, std::string_view name, std::string_view expected) {
    return fail("field `" + std::string(name) + "`: invalid type: " +
                std::string(json_type_name(v)) + ", expected " + std::string(expected));
}
}  // namespace

Result<bool> read_bool(const json* v, std::string_view name) {
    if (!v) return missing(name);
    if (!v->is_boolean()) return wrong_type(*v, name, "a boolean");
    return v->get<bool>();
}

Result<std::string> read_string(const json* v, std::string_view name) {
    if (!v) return missing(name);
    if (!v->is_string()) return wrong_type(*v, name, "a string");
    return v->get<std::string>();
}

Result<std::optional<std::string>> read_optional_string(const json* v, std::string_view name) {
    // Absent and null both give an empty optional, so this read never reports a missing field.
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return wrong_type(*v, name, "a string or null");
    return std::optional<std::string>(v->get<std::string>());
}

Result<int64_t> read_i64(const json* v, std::string_view name) {
    if (!v) return missing(name);
    // nlohmann stores a non-negative integer literal as unsigned, so positive values arrive here;
    // 9223372036854775808, one past the signed maximum, fails.
    if (v->is_number_unsigned()) {
        auto u = v->get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return fail("field `" + std::string(name) + "`: integer out of the signed 64-bit range");
        }
        return static_cast<int64_t>(u);
    }
    // Negative integer literals are stored as signed and always fit.
    if (v->is_number_integer()) return v->get<int64_t>();
    // A number with a fraction or exponent, such as 1.0, is a float and fails as "floating point".
    return wrong_type(*v, name, "a 64-bit integer");
}

Result<uint64_t> read_u64(const json* v, std::string_view name) {
    if (!v) return missing(name);
    if (v->is_number_unsigned()) return v->get<uint64_t>();
    // A literal such as -1 is stored as signed and fails with "invalid value: integer `-1`".
    if (v->is_number_integer()) {
        auto i = v->get<int64_t>();
        if (i < 0) {
            return fail("field `" + std::string(name) + "`: invalid value: integer `" +
                        std::to_string(i) + "`, expected an unsigned integer");
        }
        return static_cast<uint64_t>(i);
    }
    return wrong_type(*v, name, "an unsigned integer");
}

Result<double> read_f64(const json* v, std::string_view name) {
    if (!v) return missing(name);
    // Both integers and floats pass; get<double> converts an integer, rounding one beyond 2^53 to
    // the nearest double.
    if (!v->is_number()) return wrong_type(*v, name, "a number");
    double d = v->get<double>();
    // The parser refuses numbers beyond the float range; a value built in
    // code may still hold an infinity, which has no JSON form to write back.
    if (!std::isfinite(d)) return fail("field `" + std::string(name) + "`: number out of range");
    return d;
}

std::string dump_compact(const json& v) {
    // An indent of -1 writes no line breaks, ensure_ascii false keeps non-ASCII text as UTF-8
    // bytes, and replace puts U+FFFD for invalid UTF-8 instead of throwing.
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string dump_compact(const nlohmann::ordered_json& v) {
    // Gives the same output for ordered_json, whose keys keep their insertion order.
    return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vantrel
