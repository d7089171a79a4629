// history.json reader on arbitrary bytes: no crash, no sanitizer report; a
// usable file writes back to text that reads as the same entries, adding an
// entry keeps the list deduplicated and at most ten long, and what is kept
// of a damaged file reads back as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "history/history.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto readable = vantrel::readable_entries(text);
    auto kept = vantrel::parse_history(vantrel::format_history(readable));
    if (!kept || *kept != readable) std::abort();
    auto entries = vantrel::parse_history(text);
    if (!entries) return 0;
    if (readable != *entries) std::abort();
    auto again = vantrel::parse_history(vantrel::format_history(*entries));
    if (!again || *again != *entries) std::abort();
    if (!entries->empty()) {
        auto added = vantrel::with_new_entry(*entries, (*entries)[0]);
        if (added.size() > vantrel::kMaxHistoryEntries) std::abort();
        for (size_t i = 1; i < added.size(); ++i) {
            if (added[i].url == added[0].url) std::abort();
        }
    }
    return 0;
}
