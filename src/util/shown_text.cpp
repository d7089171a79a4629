/*
 * Checks and repairs UTF-8. sequence_length decodes one sequence and rejects malformed ones, and
 * is_valid_utf8 walks the text with it. shown_text copies the text, replacing each bad byte and
 * cutting long text at a character boundary with an ellipsis.
 */
#include "util/shown_text.h"

#include <cstdint>

namespace vantrel {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026

// The length of the well-formed sequence at s[i], or 0 when there is none.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    std::size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, code points past U+10FFFF and surrogates are refused: C0 80 decodes to 0 in
    // two bytes, so it gives 0.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = sequence_length(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string shown_text(std::string_view s, std::size_t max_bytes) {
    std::string out;
    out.reserve(s.size() < max_bytes ? s.size() : max_bytes);
    // Where the text is cut when it turns out too long: the last boundary
    // that leaves room for the ellipsis.
    std::size_t cut = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = sequence_length(s, i);
        std::string_view piece = len ? s.substr(i, len) : kReplacement;
        // An invalid byte is skipped alone, so the next byte gets its own chance to start a
        // sequence.
        i += len ? len : 1;
        if (out.size() + piece.size() > max_bytes) {
            out.resize(cut);
            if (max_bytes >= kEllipsis.size()) out += kEllipsis;
            return out;
        }
        out += piece;
        // Example: with max_bytes 5 and "abcdefg", cut stops at 2; adding "f" to "abcde"
        // overflows, so the result is "ab" plus the three-byte ellipsis, 5 bytes in all.
        if (max_bytes >= kEllipsis.size() && out.size() <= max_bytes - kEllipsis.size()) cut = out.size();
    }
    return out;
}

}  // namespace vantrel
