// parse_boxes and find_box on arbitrary bytes: no crash, no read out of bounds.
#include <cstddef>
#include <cstdint>
#include <span>

#include "mp4/boxes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    if (auto boxes = vantrel::parse_boxes(bytes)) {
        for (const vantrel::BoxRecord& b : *boxes) {
            // Each record must lie inside the input and be at least as long as its own header. For
            // example, start 8 and size 16 over a 20-byte input traps, since 8 + 16 = 24 is
            // greater than 20.
            if (b.start + b.size > size || b.size < b.header_len) __builtin_trap();
        }
    }
    for (auto path : {std::initializer_list<std::string_view>{"mdia", "hdlr"},
                      std::initializer_list<std::string_view>{"mdia", "minf", "stbl", "stsz"},
                      std::initializer_list<std::string_view>{"moov"}}) {
        if (auto found = vantrel::find_box(bytes, path)) {
            // The span that find_box returns must point into the input, for both nested and
            // top-level paths.
            if (found->data() < data || found->data() + found->size() > data + size) __builtin_trap();
        }
    }
    return 0;
}
