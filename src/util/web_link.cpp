/*
 * Checks that a text from a server is an absolute http or https link with a usable host.
 * check_web_link refuses empty, overlong or non-visible-ASCII input, then strips a scheme in any
 * case. It cuts the authority at the first "/", "?" or "#", drops any user part up to the last "@"
 * and splits off a port of digits. The remaining host must then pass plain_host or ipv6_literal.
 */
#include "util/web_link.h"

#include <cctype>
#include <string>

namespace vantrel {

namespace {

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

// A registered name or an IPv4 address, as far as a link needs it: letters,
// digits and the characters a host name or its percent-encoding may hold.
bool plain_host(std::string_view host) {
    if (host.empty()) return false;
    for (char ch : host) {
        auto c = static_cast<unsigned char>(ch);
        if (!std::isalnum(c) && std::string_view("-._~%!$&'()*+,;=").find(ch) == std::string_view::npos)
            return false;
    }
    return true;
}

bool ipv6_literal(std::string_view host) {
    // Needs at least "[", one character and "]". Only hex digits, ":" and "." may sit between, so
    // "[::1]" passes and "[]" is refused.
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
    for (char ch : host.substr(1, host.size() - 2)) {
        if (!std::isxdigit(static_cast<unsigned char>(ch)) && ch != ':' && ch != '.') return false;
    }
    return true;
}

}  // namespace

Status check_web_link(std::string_view link) {
    if (link.empty()) return fail("the server gave no link");
    if (link.size() > kMaxLinkBytes)
        return fail("the server's link is longer than " + std::to_string(kMaxLinkBytes) + " bytes");
    for (char ch : link) {
        auto c = static_cast<unsigned char>(ch);
        // Refuses space, control bytes, DEL and every byte above 0x7E, so each later check sees
        // visible ASCII only.
        if (c <= 0x20 || c >= 0x7F) return fail("the server's link holds characters a link cannot have");
    }
    std::string_view rest;
    if (starts_with_nocase(link, "https://")) rest = link.substr(8);
    else if (starts_with_nocase(link, "http://")) rest = link.substr(7);
    else return fail("the server's link is not a web link");

    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    // A port: digits after the last ":" that is not inside an IPv6 literal.
    if (std::size_t colon = authority.rfind(':');
        colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        std::string_view port = authority.substr(colon + 1);
        for (char ch : port) {
            if (!std::isdigit(static_cast<unsigned char>(ch))) return fail("the server's link has a bad port");
        }
        host = authority.substr(0, colon);
    }
    if (!plain_host(host) && !ipv6_literal(host)) return fail("the server's link names no host");
    return {};
}

}  // namespace vantrel
