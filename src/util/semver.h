#pragma once
// Semantic versions: the program's own and those an update feed offers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vantrel {

// major.minor.patch with optional pre-release and build parts; numeric
// parts carry no leading zeros.
struct SemVer {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers, in order
    std::string build;                     // build metadata; ignored by the order

    std::string to_string() const;  // "0.3.0", "1.2.3-beta.1+abc"
};

// Fails with "\"{text}\" is not a semantic version".
Result<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as a precedes, equals or follows b in
// semantic-version precedence (a pre-release precedes its release).
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace vantrel
