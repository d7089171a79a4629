/*
 * Turns accelerator text into an Accelerator. parse_accelerator splits the text at "+", sets a
 * flag for each modifier name it meets, and sends the one remaining part through key_name.
 * key_name maps that part to an X keysym name: first a single letter or digit, then F1 to F24,
 * then the named_keys table; anything else fails. Both functions compare case-folded text made by
 * lower, and no state is kept between calls.
 */
#include "platform/linux/x11/accelerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace vantrel::linux_shell {

namespace {

// Each byte goes through unsigned char, because std::tolower is defined only for values in that
// range and for EOF.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Named keys and punctuation, by the lower-case name an accelerator uses.
constexpr std::array<std::pair<std::string_view, std::string_view>, 36> named_keys{{
    {"space", "space"},       {"tab", "Tab"},          {"enter", "Return"},
    {"return", "Return"},     {"escape", "Escape"},    {"esc", "Escape"},
    {"backspace", "BackSpace"}, {"delete", "Delete"},  {"insert", "Insert"},
    {"home", "Home"},         {"end", "End"},          {"pageup", "Prior"},
    {"pagedown", "Next"},     {"up", "Up"},            {"down", "Down"},
    {"left", "Left"},         {"right", "Right"},      {"plus", "plus"},
    {"printscreen", "Print"}, {"-", "minus"},          {"=", "equal"},
    {",", "comma"},           {".", "period"},         {"/", "slash"},
    {";", "semicolon"},       {"'", "apostrophe"},     {"[", "bracketleft"},
    {"]", "bracketright"},    {"\\", "backslash"},     {"`", "grave"},
    {"minus", "minus"},       {"equal", "equal"},      {"comma", "comma"},
    {"period", "period"},     {"slash", "slash"},      {"semicolon", "semicolon"},
}};

// A lone letter or digit is its own keysym name in lower case, so "A" gives "a" and "5" gives "5".
Result<std::string> key_name(std::string_view key) {
    if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
        return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
    }
    auto k = lower(key);
    // Two or three characters, the first 'f', the rest digits: "F12" folds to "f12" and gives
    // "F12". "f0" and "f25" fall through to the table and fail there. The length cap keeps
    // std::stoi far from overflow.
    if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' &&
        std::all_of(k.begin() + 1, k.end(), [](unsigned char c) { return std::isdigit(c); })) {
        int n = std::stoi(k.substr(1));
        if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    }
    // The table's names are lower case, so matching against the folded text makes "PageUp" and
    // "pageup" both give "Prior".
    for (auto& [name, sym] : named_keys) {
        if (k == name) return std::string(sym);
    }
    return fail("unknown key \"" + std::string(key) + "\"");
}

}  // namespace

// Each modifier may appear any number of times; a repeat only sets its flag again, so
// "Ctrl+Ctrl+A" is accepted.
Result<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator acc;
    bool have_key = false;
    size_t start = 0;
    // The loop runs with start equal to the size, so a trailing "+" leaves an empty last part:
    // "Ctrl+" fails. For "Ctrl++", start is 5 and the "+" found at 5 is also the last character,
    // so that "+" becomes the key.
    while (start <= text.size()) {
        size_t plus = text.find('+', start);
        // A "+" right after a separator (or at the end) is the key itself: "Ctrl++".
        if (plus == start && plus + 1 == text.size()) plus = std::string_view::npos;
        auto part = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
        // A doubled separator inside the text is an empty part: in "Ctrl++Shift" the "+" at 5 is
        // not the last character, so the part is empty and the text fails.
        if (part.empty()) return fail("empty part in shortcut \"" + std::string(text) + "\"");
        auto p = lower(part);
        if (p == "commandorcontrol" || p == "cmdorctrl" || p == "control" || p == "ctrl") {
            acc.control = true;
        } else if (p == "shift") {
            acc.shift = true;
        } else if (p == "alt" || p == "option") {
            acc.alt = true;
        } else if (p == "super" || p == "meta" || p == "command" || p == "cmd") {
            acc.super = true;
        } else {
            // Any second non-modifier part fails, as in "A+B".
            if (have_key) return fail("more than one key in shortcut \"" + std::string(text) + "\"");
            // A bare "+" does not go through key_name, whose table knows "plus" but not "+".
            auto name = part == "+" ? Result<std::string>("plus") : key_name(part);
            if (!name) return std::unexpected(name.error());
            acc.keysym_name = *name;
            have_key = true;
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // Modifiers alone, as in "Ctrl+Shift", are refused.
    if (!have_key) return fail("no key in shortcut \"" + std::string(text) + "\"");
    return acc;
}

}  // namespace vantrel::linux_shell
