/*
 * Helpers that assemble MP4 files in memory for the fast-start tests and move them to and from
 * disk. Integers are written and read big-endian. Boxes get an 8-byte header, a 16-byte header
 * with a 64-bit size, or a size of 0 that runs to the end. The track builder nests tkhd and mdia,
 * with mdhd, an optional hdlr and minf/stbl holding a sample-size table and a chunk table, the
 * path that file_offsets walks.
 */
#pragma once
// Builds MP4 box structures byte by byte for the fast-start tests.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::testing {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& b, uint32_t v) {
    // The most significant byte comes first, so 0x01020304 is pushed as 01 02 03 04.
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
inline void put64(Bytes& b, uint64_t v) {
    // The high 32 bits go first, then the low.
    put32(b, uint32_t(v >> 32));
    put32(b, uint32_t(v));
}
inline uint32_t get32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t get64(const uint8_t* p) { return (uint64_t(get32(p)) << 32) | get32(p + 4); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes box(const char* type, const Bytes& payload) {
    Bytes b;
    // The size counts the 8-byte header, so a 100-byte payload gives 108.
    put32(b, uint32_t(payload.size() + 8));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// size = 1 with the 64-bit size after the type
inline Bytes large_box(const char* type, const Bytes& payload) {
    Bytes b;
    put32(b, 1);
    b.insert(b.end(), type, type + 4);
    // Here the 64-bit size counts the 16-byte header.
    put64(b, payload.size() + 16);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// size = 0: runs to the end of the enclosing data
inline Bytes open_box(const char* type, const Bytes& payload) {
    Bytes b;
    put32(b, 0);
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

inline Bytes ftyp() {
    // Major brand, minor version and two compatible brands; with its header the box is 24 bytes,
    // the offset where the tests' second box starts.
    Bytes p{'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm', 'm', 'p', '4', '1'};
    return box("ftyp", p);
}

inline Bytes hdlr(const char* handler) {
    Bytes p;
    put32(p, 0);  // version, flags
    put32(p, 0);  // pre-defined
    p.insert(p.end(), handler, handler + 4);
    // Three reserved 32-bit words.
    for (int i = 0; i < 12; ++i) p.push_back(0);
    p.push_back(0);  // empty name
    return box("hdlr", p);
}

inline Bytes stsz(uint32_t count) {
    Bytes p;
    put32(p, 0);
    put32(p, 0);  // sizes follow
    put32(p, count);
    // Every sample is given 100 bytes.
    for (uint32_t i = 0; i < count; ++i) put32(p, 100);
    return box("stsz", p);
}

inline Bytes stco(const std::vector<uint32_t>& offsets) {
    Bytes p;
    put32(p, 0);
    // Version and flags, the entry count, then one 32-bit offset per chunk.
    put32(p, uint32_t(offsets.size()));
    for (uint32_t o : offsets) put32(p, o);
    return box("stco", p);
}

inline Bytes co64(const std::vector<uint64_t>& offsets) {
    Bytes p;
    put32(p, 0);
    put32(p, uint32_t(offsets.size()));
    // Same layout as stco, with 64-bit entries.
    for (uint64_t o : offsets) put64(p, o);
    return box("co64", p);
}

// A track: handler (or none), sample count and its chunk table.
inline Bytes trak(std::optional<const char*> handler, uint32_t samples, const Bytes& chunk_table) {
    Bytes stbl = box("stbl", cat({stsz(samples), chunk_table}));
    Bytes minf = box("minf", stbl);
    // Without a handler the mdia holds no hdlr, which the tests use for a track of unknown kind.
    Bytes mdia_payload = handler ? cat({box("mdhd", Bytes(24, 0)), hdlr(*handler), minf})
                                 : cat({box("mdhd", Bytes(24, 0)), minf});
    // tkhd and mdhd get zero-filled bodies of fixed length.
    return box("trak", cat({box("tkhd", Bytes(84, 0)), box("mdia", mdia_payload)}));
}

inline Bytes mvhd() { return box("mvhd", Bytes(100, 0)); }

inline Bytes media(size_t n, uint8_t seed = 1) {
    Bytes b(n);
    // Byte i is seed + 7i modulo 256, so a byte taken from the wrong place shows up when compared.
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
    return b;
}

inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    // trunc replaces whatever the path held before.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    // Reads the whole file into memory.
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

}  // namespace vantrel::testing
