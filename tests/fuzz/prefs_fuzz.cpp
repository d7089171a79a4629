// prefs.json reader on arbitrary bytes: no crash, no sanitizer report, and a
// usable file writes back to text that reads as the same Prefs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/prefs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto prefs = vantrel::parse_prefs(text);
    if (!prefs) return 0;
    auto again = vantrel::parse_prefs(vantrel::format_prefs(*prefs));
    if (!again || !(*again == *prefs)) std::abort();
    return 0;
}
