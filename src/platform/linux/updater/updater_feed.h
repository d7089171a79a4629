#pragma once
// The update feed as the update service reads it: semantic versions, the
// endpoint placeholders and the release object. Pure functions, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/updater.h"
#include "util/error.h"
#include "util/semver.h"

namespace vantrel::updater {

// What the service tells the feed about this program.
struct FeedTarget {
    std::string current_version;  // e.g. "0.3.0"
    std::string os;               // "linux"
    std::string arch;             // e.g. "x86_64"
    std::string installer_kind;   // what the build was packaged as, "unknown" for a plain build
};

// The endpoint with its placeholders filled in, the percent-encoded forms
// first, then the plain ones.
std::string fill_endpoint(std::string url, const FeedTarget& target);

// The release's version: "version", else "name", leading "v"s dropped.
// Fails when the answer is not a release object; the service then asks the
// next endpoint.
Result<SemVer> read_release_version(const nlohmann::json& release);

struct Download {
    std::string url;
    std::string signature;
};

// The download for this platform: "platforms" looked up by
// "{os}-{arch}-{installer kind}", then "{os}-{arch}"; without "platforms",
// the top-level "url" and "signature".
Result<Download> choose_download(const nlohmann::json& release, const FeedTarget& target);

// The whole reading of one answer body: empty when the release is not newer
// than current. The error's `next_endpoint` tells whether the answer simply
// held no readable release (try the next endpoint) or the check must fail.
struct ReleaseError {
    Error error;
    bool next_endpoint = false;
};
std::expected<std::optional<Update>, ReleaseError> read_release(std::string_view body,
                                                                 const SemVer& current,
                                                                 const FeedTarget& target);

}  // namespace vantrel::updater
