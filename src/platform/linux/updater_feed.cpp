/*
 * Reads the update feed. It parses and orders semantic versions and fills target placeholders in
 * endpoint URLs. It also turns a JSON release answer into one of three results: nothing, an update
 * newer than the running version, or an error flagged with whether the next endpoint should be
 * tried. read_release parses the body, reads the version, chooses the download for the target, and
 * only then compares versions.
 */
#include "platform/linux/updater_feed.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

namespace vantrel::updater {

namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Keeps empty parts: "a..b" gives "a", "", "b", and an empty string gives one empty part, which
// callers then refuse as an identifier.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t end = s.find(sep, start);
        parts.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

std::optional<uint64_t> read_number(std::string_view s) {
    // Leading zeros are refused ("01" fails, "0" passes); from_chars then fails any number above
    // the 64-bit range, e.g. twenty 9s.
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) {
        return std::nullopt;
    }
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

// Returns -1, 0 or 1. Numeric identifiers compare by value and rank below alphanumeric ones, which
// compare in ASCII order; e.g. "9" < "10" by length, and "1" < "alpha".
int compare_identifier(const std::string& a, const std::string& b) {
    bool a_num = is_digits(a);
    bool b_num = is_digits(b);
    if (a_num && b_num) {
        // No leading zeros, so the longer number is the greater one.
        if (a.size() != b.size()) {
            return a.size() < b.size() ? -1 : 1;
        }
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    if (a_num != b_num) {
        return a_num ? -1 : 1;
    }
    int c = a.compare(b);
    return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Skipping past the inserted text means a value that contains the searched text is not
        // replaced again in this pass.
        pos += to.size();
    }
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    auto bad = [&] { return fail("\"" + std::string(text) + "\" is not a semantic version"); };
    SemVer v;
    v.text = std::string(text);
    std::string_view rest = text;
    // Build metadata starts at the first '+' and is split off before the pre-release, so a '-'
    // inside it starts no pre-release; its identifiers may have leading zeros.
    if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
        std::string_view build = rest.substr(plus + 1);
        for (auto id : split(build, '.')) {
            if (!is_identifier(id)) {
                return bad();
            }
        }
        v.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    // The pre-release starts at the first '-' of what remains, so "1.0.0-rc-1" has the single
    // identifier "rc-1"; numeric identifiers here may not have leading zeros.
    if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
        for (auto id : split(rest.substr(dash + 1), '.')) {
            if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) {
                return bad();
            }
            v.pre_release.emplace_back(id);
        }
        rest = rest.substr(0, dash);
    }
    auto core = split(rest, '.');
    if (core.size() != 3) {
        return bad();
    }
    auto major = read_number(core[0]);
    auto minor = read_number(core[1]);
    auto patch = read_number(core[2]);
    if (!major || !minor || !patch) {
        return bad();
    }
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

// Build metadata is ignored. A version without a pre-release outranks one with it, e.g.
// 1.0.0-alpha < 1.0.0. When all shared identifiers are equal, the longer list wins, e.g.
// 1.0.0-alpha < 1.0.0-alpha.1.
int compare_semver(const SemVer& a, const SemVer& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    if (a.pre_release.empty() || b.pre_release.empty()) {
        if (a.pre_release.empty() == b.pre_release.empty()) {
            return 0;
        }
        return a.pre_release.empty() ? 1 : -1;
    }
    size_t n = std::min(a.pre_release.size(), b.pre_release.size());
    for (size_t i = 0; i < n; ++i) {
        if (int c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) {
            return c;
        }
    }
    if (a.pre_release.size() == b.pre_release.size()) {
        return 0;
    }
    return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

std::string fill_endpoint(std::string url, const FeedTarget& target) {
    const std::pair<std::string_view, const std::string&> names[] = {
        {"current_version", target.current_version},
        {"target", target.os},
        {"arch", target.arch},
        {"bundle_type", target.installer_kind},
    };
    // Percent-encoded placeholders, whose braces are written as %7B and %7D, are filled first,
    // then plain ones; e.g. "/{{target}}/{{bundle_type}}" becomes "/linux/unknown" for a plain
    // build.
    for (const auto& [name, value] : names) {
        replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
    }
    for (const auto& [name, value] : names) {
        replace_all(url, "{{" + std::string(name) + "}}", value);
    }
    return url;
}

Result<SemVer> read_release_version(const nlohmann::json& release) {
    if (!release.is_object()) {
        return fail("the update feed's answer is not a JSON object");
    }
    // "version" wins over "name"; a "version" that is not a string fails without falling back to
    // "name".
    const nlohmann::json* version = member(release, "version");
    if (version == nullptr) {
        version = member(release, "name");
    }
    if (version == nullptr || !version->is_string()) {
        return fail("the update feed's answer names no version");
    }
    std::string_view text = version->get_ref<const std::string&>();
    // Removes every leading 'v', so "v1.2.3" and "vv1.2.3" both read as 1.2.3; a text of only 'v's
    // becomes empty, which parse_semver refuses.
    text.remove_prefix(std::min(text.find_first_not_of('v'), text.size()));
    auto parsed = parse_semver(text);
    if (!parsed) {
        return fail("the update feed's version is unreadable", parsed.error());
    }
    return parsed;
}

Result<Download> choose_download(const nlohmann::json& release, const FeedTarget& target) {
    auto string_member = [](const nlohmann::json& object, const char* key) -> std::optional<std::string> {
        const nlohmann::json* value = member(object, key);
        if (value == nullptr || !value->is_string()) {
            return std::nullopt;
        }
        return value->get<std::string>();
    };

    // With a platforms object, the entry for os-arch-kind (e.g. "linux-x86_64-unknown") is
    // preferred over os-arch, and the top-level url and signature are not consulted.
    if (const nlohmann::json* platforms = member(release, "platforms")) {
        if (!platforms->is_object()) {
            return fail("the `platforms` field of the updater response is not an object");
        }
        std::string base = target.os + "-" + target.arch;
        std::string full = base + "-" + target.installer_kind;
        const nlohmann::json* entry = member(*platforms, full.c_str());
        if (entry == nullptr) {
            entry = member(*platforms, base.c_str());
        }
        if (entry == nullptr) {
            return fail("the platforms `" + full + "` and `" + base +
                        "` were not found on the updater response `platforms` object");
        }
        if (!entry->is_object()) {
            return fail("the platform entry of the updater response is not an object");
        }
        auto url = string_member(*entry, "url");
        if (!url) {
            return fail("the `url` field was not set on the updater response");
        }
        auto signature = string_member(*entry, "signature");
        if (!signature) {
            return fail("the `signature` field was not set on the updater response");
        }
        return Download{*url, *signature};
    }
    auto url = string_member(release, "url");
    if (!url) {
        return fail("the `url` field was not set on the updater response");
    }
    auto signature = string_member(release, "signature");
    if (!signature) {
        return fail("the `signature` field was not set on the updater response");
    }
    return Download{*url, *signature};
}

std::expected<std::optional<Update>, ReleaseError> read_release(std::string_view body,
                                                                 const SemVer& current,
                                                                 const FeedTarget& target) {
    // Parsed without exceptions; malformed JSON yields a discarded value instead of throwing.
    nlohmann::json release = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (release.is_discarded()) {
        // Unreadable JSON or an unreadable version is flagged next_endpoint so that another
        // endpoint is asked; a download that cannot be chosen is not flagged and stops the search.
        return std::unexpected(ReleaseError{Error("the update feed's answer is not JSON"), true});
    }
    auto version = read_release_version(release);
    if (!version) {
        return std::unexpected(ReleaseError{version.error(), true});
    }
    // The download is chosen before the versions are compared, so a release that is not newer
    // still fails when its download entry is missing.
    auto download = choose_download(release, target);
    if (!download) {
        return std::unexpected(ReleaseError{download.error(), false});
    }
    if (compare_semver(*version, current) <= 0) {
        return std::optional<Update>();
    }
    return std::optional<Update>(Update{version->text, download->url, download->signature});
}

}  // namespace vantrel::updater
