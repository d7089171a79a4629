#pragma once
// The hash of the asset index, shared by tools/embed_assets (which builds the
// perfect hash) and the asset provider (which looks paths up with it).
// A seeded 64-bit hash of the path's bytes yields three 32-bit values: g picks
// the bucket, f1 and f2 are mixed with the bucket's displacement pair into
// the slot. A lookup is one hash, one slot and one byte comparison.

#include <cstdint>
#include <string_view>

namespace vantrel::asset_index {

struct Hashes {
    uint32_t g;
    uint32_t f1;
    uint32_t f2;
};

constexpr uint64_t mix64(uint64_t z) {
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

constexpr Hashes hash(uint64_t key, std::string_view path) {
    uint64_t h = 0xcbf29ce484222325ull ^ key;
    for (unsigned char c : path) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    const uint64_t a = mix64(h);
    const uint64_t b = mix64(a ^ key);
    return {static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a), static_cast<uint32_t>(b)};
}

constexpr uint32_t slot(const Hashes& h, uint32_t d1, uint32_t d2, uint32_t slots) {
    return (d2 + h.f1 * d1 + h.f2) % slots;
}

}  // namespace vantrel::asset_index
