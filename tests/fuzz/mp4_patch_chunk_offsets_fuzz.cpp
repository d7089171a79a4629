// patch_chunk_offsets on arbitrary bytes and relocation tables. The first
// byte gives the number of relocation entries (0..7, 24 bytes each, taken
// next); the rest is the index payload.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mp4/boxes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t n = data[0] % 8;
    size_t p = 1;
    std::vector<vantrel::Relocation> table;
    for (size_t i = 0; i < n && p + 24 <= size; ++i, p += 24) {
        vantrel::Relocation r;
        std::memcpy(&r.old_start, data + p, 8);
        std::memcpy(&r.old_end, data + p + 8, 8);
        std::memcpy(&r.new_start, data + p + 16, 8);
        table.push_back(r);
    }
    // A copy of exactly the payload's length, so ASan sees any overrun.
    std::vector<uint8_t> payload(data + p, data + size);
    (void)vantrel::patch_chunk_offsets(payload, table);
    return 0;
}
