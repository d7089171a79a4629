// Texts from outside made fit to show, and the rule for a clip's link.

#include <string>

#include <gtest/gtest.h>

#include "util/shown_text.h"
#include "util/web_link.h"

namespace vantrel {
namespace {

// Each byte that cannot begin or continue a valid sequence becomes one r. A sequence cut at the
// end gives one, the two-byte overlong case two, the three-byte surrogate three, and the four-byte
// case past the range four. Valid multibyte text and an embedded NUL pass unchanged.
TEST(ShownText, InvalidBytesBecomeReplacementCharacters) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x8E\xA5", "caf\xC3\xA9 \xF0\x9F\x8E\xA5"},
        {"\xff\xfe", r + r},
        {"a\xC3", "a" + r},                          // cut sequence
        {"\xC0\xAF", r + r},                         // overlong "/"
        {"\xED\xA0\x80", r + r + r},                 // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},         // past U+10FFFF
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown_text(c.in), c.out) << c.in;
        EXPECT_TRUE(is_valid_utf8(shown_text(c.in)));
        // is_valid_utf8 holds exactly for the inputs that shown_text leaves unchanged.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

// The limit counts bytes, and the 3-byte ellipsis counts too. So "abcdefg" at 6 keeps 3 letters.
// Four 2-byte letters at 7 leave 4 bytes, which is two letters. At 6 they leave 3 bytes, which is
// one letter, since half of the second is never kept.
TEST(ShownText, CutAtACharacterWithinTheLimit) {
    const std::string e = "\xC3\xA9";         // 2 bytes
    const std::string ellipsis = "\xE2\x80\xA6";  // 3 bytes
    EXPECT_EQ(shown_text("abcdef", 6), "abcdef");
    EXPECT_EQ(shown_text("abcdefg", 6), "abc" + ellipsis);
    // Never half a character, never past the limit.
    EXPECT_EQ(shown_text(e + e + e + e, 7), e + e + ellipsis);
    EXPECT_EQ(shown_text(e + e + e + e, 6), e + ellipsis);
    // Replacement happens before cutting: three bad bytes become 9 bytes of r, too long for 5.
    // With 2 bytes left before the ellipsis, no 3-byte r fits, so only the ellipsis remains.
    EXPECT_EQ(shown_text("\xff\xff\xff", 5), ellipsis);
    // A limit below the ellipsis's 3 bytes leaves nothing at all.
    EXPECT_EQ(shown_text("abc", 2), "");
    for (size_t limit = 0; limit < 12; ++limit) {
        std::string cut = shown_text("x\xE2\x82\xAC\xff" + e + "yz\xF0\x9F\x8E\xA5", limit);
        EXPECT_LE(cut.size(), limit);
        EXPECT_TRUE(is_valid_utf8(cut));
    }
}

// The scheme is matched without regard to case, and only http and https pass. User info, bracketed
// IPv6 hosts and an empty port are accepted. An empty host, a bracketed non-address, a non-numeric
// port, white space, control characters and raw non-ASCII bytes are refused.
TEST(WebLink, OnlyHttpAndHttpsWithAHost) {
    struct Case {
        std::string link;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {"https://share.vantrel.app/c/abc", ""},
        {"HTTP://127.0.0.1:8080/c/1?x=1#t", ""},
        {"https://user@host.example/c", ""},
        {"http://[::1]:9/c", ""},
        {"https://xn--bcher-kva.example/c", ""},
        {"https://host.example:/c", ""},
        {"", "the server gave no link"},
        {"javascript:alert(1)", "the server's link is not a web link"},
        {"file:///etc/passwd", "the server's link is not a web link"},
        {"//host.example/c", "the server's link is not a web link"},
        {"https://", "the server's link names no host"},
        {"https:///c/abc", "the server's link names no host"},
        {"https://user@/c", "the server's link names no host"},
        {"https://[zz]/c", "the server's link names no host"},
        {"https://host.example:80x/c", "the server's link has a bad port"},
        {"https://host example/c", "the server's link holds characters a link cannot have"},
        {"https://h\xC3\xA9.example/c", "the server's link holds characters a link cannot have"},
        {"https://host.example/c\n", "the server's link holds characters a link cannot have"},
        {"https://host.example/" + std::string(2048 - 21, 'a'), ""},
        {"https://host.example/" + std::string(2048 - 20, 'a'), "the server's link is longer than 2048 bytes"},
    };
    for (const Case& c : cases) {
        auto checked = check_web_link(c.link);
        if (c.error.empty()) {
            // gtest streams this message only on failure, so checked.error() is read only when
            // checked holds no value.
            EXPECT_TRUE(checked) << c.link << ": " << to_string(checked.error());
        } else {
            // ASSERT ends the test on an unexpected success, so error() is never read from a
            // success.
            ASSERT_FALSE(checked) << c.link;
            EXPECT_EQ(to_string(checked.error()), c.error) << c.link;
        }
    }
}

}  // namespace
}  // namespace vantrel
