#pragma once
// Minisign signatures of downloaded updates, checked with libsodium.
// Pure functions, any thread.
//
// A public key setting is the base64 text of a minisign public key file
// (an untrusted comment line, then the base64 of "Ed", the 8-byte key id
// and the 32-byte Ed25519 key). A signature is the base64 text of a
// minisign signature file: an untrusted comment, the base64 of the
// algorithm ("ED": the Ed25519 signature covers the BLAKE2b-512 hash of the
// file; "Ed", the legacy form: it covers the file itself), the key id and
// the signature, a trusted comment, and the base64 of the global signature
// over the signature followed by the trusted comment's text.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "util/error.h"

namespace vantrel::updater {

struct MinisignPublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};
};

Result<MinisignPublicKey> read_minisign_public_key(std::string_view setting);

// Succeeds only when the key ids match, the signature covers data, and the
// global signature covers the signature and the trusted comment.
Status verify_minisign(const MinisignPublicKey& key, std::string_view signature,
                       std::span<const uint8_t> data);

}  // namespace vantrel::updater
