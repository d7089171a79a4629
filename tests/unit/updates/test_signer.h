#pragma once
// Minisign key pairs and signatures made by the tests themselves
// (libsodium), in the forms the update service reads: the base64 text of a
// public key file and of a signature file. The secret half lives only in
// the test's memory.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

namespace vantrel::testing {

inline std::string to_base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

struct SignOptions {
    bool prehashed = true;  // "ED"; false: the legacy "Ed" form
    std::string trusted_comment = "timestamp:1765000000\tfile:vantrel-installer";
    bool tamper_trusted_comment = false;  // change it after the global signature was made
};

class TestSigner {
public:
    TestSigner() {
        if (sodium_init() < 0) {
            std::abort();
        }
        crypto_sign_keypair(pk_.data(), sk_.data());
        randombytes_buf(key_id_.data(), key_id_.size());
    }

    // The update setting: base64 of the two-line public key file.
    std::string pubkey_setting() const {
        std::string raw = "Ed" + bytes(key_id_) + bytes(pk_);
        std::string file = "untrusted comment: minisign public key " + key_id_hex() + "\n" + to_base64(raw) + "\n";
        return to_base64(file);
    }

    // The feed's "signature": base64 of the four-line signature file.
    std::string sign(std::string_view data, const SignOptions& options = {}) const {
        std::array<unsigned char, crypto_sign_BYTES> sig{};
        if (options.prehashed) {
            std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
            crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()),
                               data.size(), nullptr, 0);
            crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), sk_.data());
        } else {
            crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                                 data.size(), sk_.data());
        }
        std::string global_message = bytes(sig) + options.trusted_comment;
        std::array<unsigned char, crypto_sign_BYTES> global{};
        crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                             global_message.size(), sk_.data());
        std::string comment = options.trusted_comment;
        if (options.tamper_trusted_comment) {
            comment += " (changed)";
        }
        std::string file = "untrusted comment: signature from the test key\n" +
                           to_base64(std::string(options.prehashed ? "ED" : "Ed") + bytes(key_id_) + bytes(sig)) +
                           "\ntrusted comment: " + comment + "\n" + to_base64(bytes(global)) + "\n";
        return to_base64(file);
    }

    // The same key id with another key: only the signature check can tell.
    void replace_key_keeping_id() { crypto_sign_keypair(pk_.data(), sk_.data()); }

private:
    template <size_t N>
    static std::string bytes(const std::array<unsigned char, N>& a) {
        return std::string(reinterpret_cast<const char*>(a.data()), N);
    }
    std::string key_id_hex() const {
        static const char digits[] = "0123456789ABCDEF";
        std::string out;
        for (int i = 7; i >= 0; --i) {
            out += digits[key_id_[i] >> 4];
            out += digits[key_id_[i] & 15];
        }
        return out;
    }

    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk_{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk_{};
    std::array<unsigned char, 8> key_id_{};
};

}  // namespace vantrel::testing
