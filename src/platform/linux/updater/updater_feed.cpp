/*
 * Reads one answer from the update feed. fill_endpoint puts the target's values into the endpoint
 * URL. read_release parses the body, takes the version, picks the download for this platform and
 * only then compares versions. The error's flag shows which step failed: a body that is not JSON
 * or names no usable version asks for the next endpoint, while a missing or malformed download
 * fails the check. A release that is not newer gives an empty result, not an error.
 */
#include "platform/linux/updater/updater_feed.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

namespace vantrel::updater {

namespace {

// Replaces occurrences left to right; the search resumes after the inserted text, so a replacement
// containing from is not expanded again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// Returns a pointer into object, or nullptr when the key is absent or object is not a JSON object.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::string fill_endpoint(std::string url, const FeedTarget& target) {
    // The values are inserted exactly as given, without percent-encoding.
    const std::pair<std::string_view, const std::string&> names[] = {
        {"current_version", target.current_version},
        {"target", target.os},
        {"arch", target.arch},
        {"bundle_type", target.installer_kind},
    };
    for (const auto& [name, value] : names) {
        // Encoded forms go first: "%7B%7Barch%7D%7D" becomes "x86_64"; a plain
        // ".../{{target}}/{{arch}}" later becomes ".../linux/x86_64".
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
    const nlohmann::json* version = member(release, "version");
    if (version == nullptr) {
        // "name" is consulted only when "version" is absent; a "version" that is present but not a
        // string fails without falling back.
        version = member(release, "name");
    }
    if (version == nullptr || !version->is_string()) {
        return fail("the update feed's answer names no version");
    }
    std::string_view text = version->get_ref<const std::string&>();
    // Drops every leading 'v': "vv1.2.0" gives "1.2.0". If the text is all 'v's, find_first_not_of
    // returns npos, min clamps it to the size, and an empty string reaches parse_semver.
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

    if (const nlohmann::json* platforms = member(release, "platforms")) {
        if (!platforms->is_object()) {
            return fail("the `platforms` field of the updater response is not an object");
        }
        // For example, "linux-x86_64-unknown" is tried first, then "linux-x86_64".
        std::string base = target.os + "-" + target.arch;
        std::string full = base + "-" + target.installer_kind;
        const nlohmann::json* entry = member(*platforms, full.c_str());
        // The full key wins whenever present: the base key is tried only when the full key is
        // absent, even if the full entry is malformed.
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
    // Without "platforms", the release object itself must carry url and signature.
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
    // Parsing without exceptions: invalid JSON gives a discarded value instead of throwing.
    nlohmann::json release = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (release.is_discarded()) {
        return std::unexpected(ReleaseError{Error("the update feed's answer is not JSON"), true});
    }
    auto version = read_release_version(release);
    if (!version) {
        return std::unexpected(ReleaseError{version.error(), true});
    }
    // The download is checked before the versions are compared, so a bad download entry fails the
    // check even for a release that is not newer.
    auto download = choose_download(release, target);
    if (!download) {
        return std::unexpected(ReleaseError{download.error(), false});
    }
    // An equal version counts as no update.
    if (compare_semver(*version, current) <= 0) {
        return std::optional<Update>();
    }
    return std::optional<Update>(Update{version->to_string(), download->url, download->signature});
}

}  // namespace vantrel::updater
