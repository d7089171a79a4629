#pragma once
// Builds the perfect hash of the asset index (header-only: used by
// tools/embed_assets at build time and by the unit tests).

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "config/asset_hash.h"

namespace vantrel::asset_index {

struct Index {
    uint64_t key = 0;
    std::vector<std::pair<uint32_t, uint32_t>> displacements;  // one pair per bucket
    std::vector<uint16_t> slots;  // slot -> index into paths
};

// Hash-and-displace: keys go into buckets by g; the largest buckets are placed
// first, each with the first displacement pair that puts all of its keys on
// free slots. A new hash key is tried when a bucket finds no pair.
// Paths must be distinct and fewer than 65,535; nothing when no hash key in
// the tried range separates them.
inline std::optional<Index> build_index(std::span<const std::string_view> paths) {
    const auto n = static_cast<uint32_t>(paths.size());
    if (n == 0) return Index{};
    constexpr uint32_t kLambda = 5;
    const uint32_t buckets = (n + kLambda - 1) / kLambda;
    uint64_t key = 0x5eed5eedull;
    for (int attempt = 0; attempt < 10000; ++attempt, key = mix64(key)) {
        std::vector<Hashes> hashes;
        for (auto p : paths) hashes.push_back(hash(key, p));
        std::vector<std::vector<uint32_t>> members(buckets);
        for (uint32_t i = 0; i < n; ++i) members[hashes[i].g % buckets].push_back(i);
        std::vector<uint32_t> order(buckets);
        for (uint32_t b = 0; b < buckets; ++b) order[b] = b;
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return members[a].size() > members[b].size();
        });

        Index index;
        index.key = key;
        index.displacements.assign(buckets, {0, 0});
        index.slots.assign(n, UINT16_MAX);
        bool ok = true;
        for (uint32_t b : order) {
            bool placed = members[b].empty();
            for (uint32_t d1 = 0; d1 < n && !placed; ++d1) {
                for (uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                    std::vector<uint32_t> taken;
                    bool fits = true;
                    for (uint32_t i : members[b]) {
                        const uint32_t s = slot(hashes[i], d1, d2, n);
                        if (index.slots[s] != UINT16_MAX ||
                            std::find(taken.begin(), taken.end(), s) != taken.end()) {
                            fits = false;
                            break;
                        }
                        taken.push_back(s);
                    }
                    if (!fits) continue;
                    for (std::size_t k = 0; k < taken.size(); ++k) {
                        index.slots[taken[k]] = static_cast<uint16_t>(members[b][k]);
                    }
                    index.displacements[b] = {d1, d2};
                    placed = true;
                }
            }
            if (!placed) {
                ok = false;
                break;
            }
        }
        if (ok) return index;
    }
    return std::nullopt;
}

}  // namespace vantrel::asset_index
