/*
 * Checks minisign signatures of downloads. The public key setting and the signature are each the
 * base64 of a whole minisign file: the file is decoded once into text, split into lines, and its
 * base64 payload lines are decoded again into fixed-size records. read_minisign_public_key yields
 * the key id and Ed25519 key that verify_minisign needs. Verification matches the key ids, checks
 * the data signature over a BLAKE2b-512 hash or over the raw bytes, and last checks the global
 * signature over the signature and the trusted comment.
 */
#include "platform/linux/updater/updater_minisign.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sodium.h>

namespace vantrel::updater {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
    // sodium_init is safe to call from several threads and more than once.
    return sodium_init() >= 0;
}

std::optional<std::vector<uint8_t>> decode_base64(std::string_view text) {
    // Room for the decoded bytes, plus slack for unpadded input; e.g. the 56 characters of a
    // public key line decode to 42 bytes in a 45-byte buffer.
    std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
    // Padded base64 is tried first, then unpadded; spaces, tabs and line breaks are skipped in
    // both.
    for (int variant : {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_ORIGINAL_NO_PADDING}) {
        size_t len = 0;
        const char* end = nullptr;
        // Success also needs the decoder to have consumed every character, so trailing junk
        // rejects the whole text instead of being silently dropped.
        if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, &end,
                              variant) == 0 &&
            end == text.data() + text.size()) {
            out.resize(len);
            return out;
        }
    }
    return std::nullopt;
}

// Splits on '\n' and strips one trailing '\r' per line; a final newline adds no empty line, but
// blank lines in the middle are kept, and empty text gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (nl == std::string_view::npos) {
            break;
        }
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Bytes are printed from the last to the first; e.g. id bytes 01 02 03 04 05 06 07 08 come out as
// "0807060504030201".
std::string hex_id(const uint8_t* id) {
    // minisign prints the key id as a little-endian 64-bit number.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 7; i >= 0; --i) {
        out += digits[id[i] >> 4];
        out += digits[id[i] & 15];
    }
    return out;
}

}  // namespace

Result<MinisignPublicKey> read_minisign_public_key(std::string_view setting) {
    auto file = decode_base64(setting);
    if (!file) {
        return fail("the update public key is not base64 text");
    }
    std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    std::optional<std::vector<uint8_t>> raw;
    // Only the first line that is neither blank nor an untrusted comment is decoded; any later
    // line is ignored.
    for (std::string_view line : lines_of(text)) {
        if (line.empty() || line.starts_with(kUntrustedPrefix)) {
            continue;
        }
        raw = decode_base64(line);
        break;
    }
    // The 42 bytes are the 2-byte algorithm "Ed", the 8-byte key id and the 32-byte Ed25519 key
    // copied below.
    if (!raw || raw->size() != 42) {
        return fail("the update public key is not a minisign public key");
    }
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd') {
        return fail("the update public key is not an Ed25519 minisign key");
    }
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Status verify_minisign(const MinisignPublicKey& key, std::string_view signature,
                       std::span<const uint8_t> data) {
    if (!sodium_ready()) {
        return fail("the signature check could not start");
    }
    auto file = decode_base64(signature);
    if (!file) {
        return fail("the update's signature is not base64 text");
    }
    std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    auto lines = lines_of(text);
    // Trailing blank lines are dropped, so a file that ends in extra newlines still counts as
    // exactly four lines.
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
        !lines[2].starts_with(kTrustedPrefix)) {
        return fail("the update's signature is not a minisign signature");
    }
    auto sig = decode_base64(lines[1]);
    auto global_sig = decode_base64(lines[3]);
    // The signature line must hold 2 + 8 + 64 bytes (algorithm, key id, signature), and the global
    // line a bare 64-byte signature.
    if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global_sig ||
        global_sig->size() != crypto_sign_BYTES) {
        return fail("the update's signature is not a minisign signature");
    }
    const uint8_t* sig_key_id = sig->data() + 2;
    const uint8_t* sig_bytes = sig->data() + 10;
    // A key id mismatch is reported with both ids in minisign's notation, before any signature is
    // checked.
    if (std::memcmp(sig_key_id, key.key_id.data(), 8) != 0) {
        return fail("the update was signed with another key (" + hex_id(sig_key_id) + ", expected " +
                    hex_id(key.key_id.data()) + ")");
    }

    bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
    if (!prehashed && !legacy) {
        return fail("the update's signature uses an unknown algorithm");
    }
    int verified = -1;
    if (prehashed) {
        // "ED" signatures cover the unkeyed 64-byte BLAKE2b hash of the data, so the data is
        // hashed here and the hash is what gets verified.
        std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(sig_bytes, hash.data(), hash.size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(sig_bytes, data.data(), data.size(), key.key.data());
    }
    if (verified != 0) {
        return fail("the update's signature does not match the download");
    }

    // The global signature covers the 64 signature bytes followed by the trusted comment's text
    // after its prefix, so an altered comment fails even when the data signature holds.
    std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
    std::vector<uint8_t> global_message(sig_bytes, sig_bytes + crypto_sign_BYTES);
    global_message.insert(global_message.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(global_sig->data(), global_message.data(), global_message.size(),
                                    key.key.data()) != 0) {
        return fail("the trusted comment of the update's signature does not verify");
    }
    return {};
}

}  // namespace vantrel::updater
