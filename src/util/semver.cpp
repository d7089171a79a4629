/*
 * Parses, prints and orders semantic versions. parse_semver strips the build part after the first
 * '+', then the pre-release after the first '-', and reads the three-number core into a SemVer.
 * compare_semver orders versions by the core numbers, then by the pre-release identifiers one by
 * one, and ignores the build part.
 */
#include "util/semver.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace vantrel {

namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Empty pieces are kept, so "1..2" or a trailing dot yields an empty part that the digit and
// identifier checks refuse.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t end = s.find(sep, start);
        parts.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::optional<uint64_t> read_number(std::string_view s) {
    // Leading zeros are refused ("01"), but "0" alone passes.
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars reports a value past the uint64 range as an error, so such a number fails instead
    // of wrapping.
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

int compare_identifier(const std::string& a, const std::string& b) {
    bool a_num = is_digits(a);
    bool b_num = is_digits(b);
    if (a_num && b_num) {
        // No leading zeros, so the longer number is the greater one.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        int c = a.compare(b);
        return c < 0 ? -1 : (c == 0 ? 0 : 1);
    }
    // A numeric identifier precedes an alphanumeric one; two alphanumeric identifiers compare byte
    // by byte in ASCII order.
    if (a_num != b_num) return a_num ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

}  // namespace

std::string SemVer::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    // The first pre-release identifier follows "-" and the later ones follow "."; the build part
    // is appended after "+".
    for (size_t i = 0; i < pre_release.size(); ++i) s += (i == 0 ? "-" : ".") + pre_release[i];
    if (!build.empty()) s += "+" + build;
    return s;
}

Result<SemVer> parse_semver(std::string_view text) {
    auto bad = [&] { return fail("\"" + std::string(text) + "\" is not a semantic version"); };
    SemVer v;
    std::string_view rest = text;
    // The build part is split off first because it may contain a '-' that would otherwise be taken
    // for the start of the pre-release; "1.0.0+" fails because its single empty identifier is
    // refused.
    if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
        std::string_view build = rest.substr(plus + 1);
        for (auto id : split(build, '.')) {
            if (!is_identifier(id)) return bad();
        }
        v.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    // The first '-' starts the pre-release, so later hyphens belong to its identifiers:
    // "1.0.0-rc-1" has the single identifier "rc-1".
    if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
        for (auto id : split(rest.substr(dash + 1), '.')) {
            if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) return bad();
            v.pre_release.emplace_back(id);
        }
        rest = rest.substr(0, dash);
    }
    auto core = split(rest, '.');
    if (core.size() != 3) return bad();
    auto major = read_number(core[0]);
    auto minor = read_number(core[1]);
    auto patch = read_number(core[2]);
    if (!major || !minor || !patch) return bad();
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
        if (x != y) return x < y ? -1 : 1;
    }
    // A version without a pre-release follows one with it: 1.0.0-rc.1 precedes 1.0.0.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        if (a.pre_release.empty() == b.pre_release.empty()) return 0;
        return a.pre_release.empty() ? 1 : -1;
    }
    size_t n = std::min(a.pre_release.size(), b.pre_release.size());
    for (size_t i = 0; i < n; ++i) {
        if (int c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
    }
    // When one list is a prefix of the other, the longer one follows: 1.0.0-alpha precedes
    // 1.0.0-alpha.1.
    if (a.pre_release.size() == b.pre_release.size()) return 0;
    return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace vantrel
