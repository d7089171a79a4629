/*
 * Rewrites a finished MP4 into a new file whose index ("moov") comes before its media ("mdat"),
 * leaving out sound tracks that have no samples. fast_start_observed opens the recording and
 * refuses an output path that is the same file. It then runs rewrite, which scans the top-level
 * boxes, reads the first index into memory, rebuilds it, works out where each box will land and
 * passes that table to patch_chunk_offsets. Every other box is copied unchanged, through
 * copy_file_range or through the 1 MiB buffered reader and writer. On an error the output is
 * removed; after a rewrite the recording is removed.
 */
#include "mp4/fast_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "mp4/boxes.h"
#include "mp4/fast_start_internal.h"

namespace vantrel {
namespace {

// The size of both the read and the write buffer, and the threshold above which a box is first
// offered to the in-kernel copy.
constexpr size_t io_buffer_size = 1 << 20;

// Reads errno at once, so it must be called before any other call can overwrite errno.
Error system_error_now() { return Error(std::generic_category().message(errno)); }

class Fd {
public:
    // -1 means no descriptor is owned; the destructor closes only a non-negative one.
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    int get() const { return fd_; }
    // Close errors of a file only read from carry no information.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // For a written file, where a late write error may surface at close.
    bool close_checked() {
        // fd_ is cleared before closing, so the destructor never closes the descriptor a second
        // time, whether or not close failed.
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// Reads up to n bytes at the current position; fewer only at the end of the file.
Result<size_t> read_some(int fd, uint8_t* dst, size_t n) {
    // Retries on EINTR and stops early only at end of file. For example, asking for 8 bytes with 5
    // left in the file returns 5.
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, dst + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error_now());
        }
        if (r == 0) break;
        got += size_t(r);
    }
    return got;
}

Status seek_to(int fd, uint64_t offset) {
    // off_t is signed, so an offset above INT64_MAX would become negative; it is refused with the
    // EINVAL text instead.
    if (offset > uint64_t(INT64_MAX)) return fail(std::generic_category().message(EINVAL));
    if (::lseek(fd, off_t(offset), SEEK_SET) < 0) return std::unexpected(system_error_now());
    return {};
}

class BufferedReader {
public:
    explicit BufferedReader(int fd) : fd_(fd), buf_(io_buffer_size) {}

    Status seek(uint64_t offset) {
        // Buffered bytes belong to the old position, so they are discarded before seeking.
        pos_ = len_ = 0;
        return seek_to(fd_, offset);
    }

    // Copies exactly `size` bytes from the current position to `sink`.
    template <class Sink>
    Status copy(uint64_t size, Sink&& sink) {
        while (size > 0) {
            if (pos_ == len_) {
                auto got = read_some(fd_, buf_.data(), buf_.size());
                if (!got) return std::unexpected(got.error());
                if (*got == 0) return fail("recording ended early");
                pos_ = 0;
                len_ = *got;
            }
            // Takes whichever is smaller, the bytes still wanted or the bytes buffered. A 3 MiB
            // copy therefore refills the 1 MiB buffer three times.
            const size_t take = size_t(std::min<uint64_t>(size, len_ - pos_));
            if (auto st = sink(buf_.data() + pos_, take); !st) return st;
            pos_ += take;
            size -= take;
        }
        return {};
    }

private:
    int fd_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0;
    size_t len_ = 0;
};

class BufferedWriter {
public:
    explicit BufferedWriter(int fd) : fd_(fd), buf_(io_buffer_size) {}

    Status write(const uint8_t* data, size_t n) {
        while (n > 0) {
            // Bytes stay in the buffer until it is full or flush is called. Anything else that
            // writes to the same descriptor must call flush first.
            const size_t take = std::min(n, buf_.size() - len_);
            std::memcpy(buf_.data() + len_, data, take);
            len_ += take;
            data += take;
            n -= take;
            if (len_ == buf_.size()) {
                if (auto st = flush(); !st) return st;
            }
        }
        return {};
    }

    Status flush() {
        size_t done = 0;
        while (done < len_) {
            const ssize_t w = ::write(fd_, buf_.data() + done, len_ - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(system_error_now());
            }
            // A short write is continued from `done` until the whole buffer has gone out.
            done += size_t(w);
        }
        len_ = 0;
        return {};
    }

private:
    int fd_;
    std::vector<uint8_t> buf_;
    size_t len_ = 0;
};

// Copies [start, start + size) of `in` to the current end of `out` inside the
// kernel (no trip through user memory; what `cp` does on Linux). Returns the
// bytes copied: fewer than `size` only when the file system does not offer
// such copies, and the rest is then copied through the buffers.
Result<uint64_t> copy_in_kernel(int in, int out, uint64_t start, uint64_t size) {
    // The kernel advances `from`. With a null output offset, copy_file_range writes at out's file
    // position and moves it, so the output grows in order.
    loff_t from = loff_t(start);
    uint64_t done = 0;
    while (done < size) {
        // Each call asks for at most 1 GiB (1 << 30), which keeps the count within size_t and
        // ssize_t.
        const size_t chunk = size_t(std::min<uint64_t>(size - done, 1u << 30));
        const ssize_t n = ::copy_file_range(in, &from, out, nullptr, chunk, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Falls back only if nothing was copied yet. The same errors after a partial copy are
            // reported, because the output already holds part of the box.
            if (done == 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL ||
                              errno == EOPNOTSUPP || errno == EPERM)) {
                return done;
            }
            return std::unexpected(system_error_now());
        }
        // A zero return means the input ended before `size` bytes were copied, so the file shrank
        // after the scan.
        if (n == 0) return fail("recording ended early");
        done += uint64_t(n);
    }
    return done;
}

// Reads a big-endian value, the byte order MP4 uses for sizes.
uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint64_t be64(const uint8_t* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

// The four type bytes as text; bytes that do not form UTF-8 become U+FFFD.
std::string type_text(const FourCC& type) {
    std::string out;
    size_t i = 0;
    // Follows the UTF-8 ranges. For example, "moov" passes unchanged, 0xC3 0xA9 is kept whole, and
    // 0xE0 0x80 gives U+FFFD for 0xE0 alone, because 0x80 is outside 0xA0..0xBF. The 0x80 then
    // gets its own U+FFFD.
    while (i < type.size()) {
        const uint8_t b = type[i];
        size_t need = 0;
        uint32_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b < 0x80) {
            out.push_back(char(b));
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        size_t valid = 1;  // bytes of the longest valid prefix of this sequence
        if (need > 0) {
            // Stops at the fourth byte, so a sequence cut off by the end gives one U+FFFD for its
            // valid prefix. Bytes 0x80 to 0xC1 and 0xF5 and above keep need 0, so each becomes
            // U+FFFD.
            for (size_t k = 1; k <= need && i + k < type.size(); ++k) {
                const uint8_t c = type[i + k];
                const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
                if (!ok) break;
                ++valid;
            }
        }
        if (need > 0 && valid == need + 1) {
            out.append(reinterpret_cast<const char*>(type.data() + i), valid);
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += valid;
    }
    return out;
}

// A top-level box: its type and its byte range [start, start + size) in the recording.
struct TopBox {
    FourCC type{};
    uint64_t start = 0;
    uint64_t size = 0;
    bool is(std::string_view t) const { return std::memcmp(type.data(), t.data(), 4) == 0; }
};

Result<std::vector<TopBox>> scan_top_level(int fd, uint64_t file_len) {
    std::vector<TopBox> boxes;
    uint64_t p = 0;
    // Fewer than 8 trailing bytes cannot hold a header and are ignored. Because each size is at
    // most file_len - p, p never passes file_len.
    while (file_len - p >= 8) {
        // Room for the 8-byte header and a 64-bit size after it.
        uint8_t head[16];
        if (auto st = seek_to(fd, p); !st) return std::unexpected(st.error());
        auto got = read_some(fd, head, 8);
        if (!got) return std::unexpected(got.error());
        TopBox box;
        box.start = p;
        std::memcpy(box.type.data(), head + 4, 4);
        auto damaged = [&] { return fail("damaged MP4: box " + type_text(box.type) + " at " + std::to_string(p)); };
        if (*got < 8) return damaged();  // the file shrank under us
        uint64_t size = be32(head);
        // A size of 1 means the real size is a 64-bit value after the type. A size of 0 means the
        // box runs to the end of the file.
        if (size == 1) {
            got = read_some(fd, head + 8, 8);
            if (!got) return std::unexpected(got.error());
            if (*got < 8) return damaged();  // the 64-bit size is cut off
            size = be64(head + 8);
        } else if (size == 0) {
            size = file_len - p;
        }
        // A size below 8 could not hold its own header and could stop the scan from advancing. A
        // size past the end means the box is damaged.
        if (size < 8 || size > file_len - p) return damaged();
        box.size = size;
        boxes.push_back(box);
        p += size;
    }
    return boxes;
}

bool is_empty_sound_track(std::span<const uint8_t> track_payload) {
    auto hdlr = find_box(track_payload, {"mdia", "hdlr"});
    // Treats the span as the hdlr payload. The handler type follows 4 bytes of version and flags
    // and 4 bytes of pre_defined.
    if (!hdlr || hdlr->size() < 12 || std::memcmp(hdlr->data() + 8, "soun", 4) != 0) return false;
    auto stsz = find_box(track_payload, {"mdia", "minf", "stbl", "stsz"});
    // In stsz the sample count follows version and flags and the sample size, at offset 8. A count
    // of 0 means the track holds no sample.
    return stsz && stsz->size() >= 12 && be32(stsz->data() + 8) == 0;
}

Result<FastStart> rewrite(Fd& in, const std::filesystem::path& fast_path,
                          const std::function<void()>& after_scan) {
    struct stat st{};
    if (::fstat(in.get(), &st) != 0) return std::unexpected(system_error_now());
    const uint64_t file_len = uint64_t(st.st_size);

    auto top = scan_top_level(in.get(), file_len);
    if (!top) return std::unexpected(top.error());
    // Only the first index is replaced. The first media box splits the other boxes into those
    // placed before the new index and those after it.
    auto index_at = std::find_if(top->begin(), top->end(), [](const TopBox& b) { return b.is("moov"); });
    if (index_at == top->end()) return fail("MP4 has no index");
    auto media_at = std::find_if(top->begin(), top->end(), [](const TopBox& b) { return b.is("mdat"); });
    if (media_at == top->end()) return fail("MP4 has no media");
    const size_t index_pos = size_t(index_at - top->begin());
    const size_t media_pos = size_t(media_at - top->begin());
    const TopBox index = *index_at;
    // Runs between the scan and any read of box contents, so a recording changed here is caught by
    // the short-read checks.
    if (after_scan) after_scan();

    // The index box is bounded by the file's length, which the scan checked.
    std::vector<uint8_t> index_bytes(index.size);
    if (auto s = seek_to(in.get(), index.start); !s) return std::unexpected(s.error());
    auto got = read_some(in.get(), index_bytes.data(), index_bytes.size());
    if (!got) return std::unexpected(got.error());
    if (*got < index_bytes.size()) return fail("recording ended early");

    auto outer = parse_boxes(index_bytes);
    if (!outer) return std::unexpected(outer.error());
    if (outer->empty()) return fail("empty index");
    // The first parsed record is the index box itself; its payload holds the tracks and other
    // children.
    const BoxRecord& first = outer->front();
    const std::span<const uint8_t> index_payload =
        std::span<const uint8_t>(index_bytes).subspan(first.header_len, first.size - first.header_len);
    auto children = parse_boxes(index_payload);
    if (!children) return std::unexpected(children.error());

    // Eight bytes are reserved for the header. They are filled once the size is known, always as a
    // 32-bit size, hence the UINT32_MAX check.
    std::vector<uint8_t> new_index(8);
    bool dropped = false;
    for (const BoxRecord& child : *children) {
        auto bytes = index_payload.subspan(child.start, child.size);
        if (child.is("trak") && is_empty_sound_track(bytes.subspan(child.header_len))) {
            dropped = true;
            continue;
        }
        new_index.insert(new_index.end(), bytes.begin(), bytes.end());
    }
    if (new_index.size() > UINT32_MAX) return fail("damaged MP4 index");
    const uint32_t new_index_size = uint32_t(new_index.size());
    new_index[0] = uint8_t(new_index_size >> 24);
    new_index[1] = uint8_t(new_index_size >> 16);
    new_index[2] = uint8_t(new_index_size >> 8);
    new_index[3] = uint8_t(new_index_size);
    std::memcpy(new_index.data() + 4, "moov", 4);

    // The rewrite is skipped only when the index already precedes the media and no track was
    // dropped.
    if (index_pos < media_pos && !dropped) return FastStart::not_needed;

    // New order: boxes before the media (less the index), the new index, the rest.
    std::vector<const TopBox*> before, after;
    for (size_t i = 0; i < top->size(); ++i) {
        if (i == index_pos) continue;
        (i < media_pos ? before : after).push_back(&(*top)[i]);
    }
    std::vector<Relocation> table;
    table.reserve(before.size() + after.size());
    // Each entry maps an old range to its new offset. For example, with ftyp at 0..32, mdat at
    // 32..1032, moov at 1032..1532 and a 450-byte new index, the entries are {0, 32, 0} and {32,
    // 1032, 482}.
    uint64_t at = 0;
    for (const TopBox* b : before) {
        table.push_back({b->start, b->start + b->size, at});
        at += b->size;
    }
    at += new_index_size;
    for (const TopBox* b : after) {
        table.push_back({b->start, b->start + b->size, at});
        at += b->size;
    }
    // Patches the new index payload in place, after its 8-byte header, whose size is already
    // written.
    if (auto s = patch_chunk_offsets(std::span<uint8_t>(new_index).subspan(8), table); !s)
        return std::unexpected(s.error());

    (void)::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // Creates the output or truncates an existing file, so a failed run leaves nothing of an older
    // copy.
    Fd out(::open(fast_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.get() < 0) return std::unexpected(system_error_now());
    BufferedReader reader(in.get());
    BufferedWriter writer(out.get());
    auto sink = [&](const uint8_t* data, size_t n) { return writer.write(data, n); };
    // Once a file system refuses the in-kernel copy, later boxes go straight to the buffers.
    bool kernel_copy = true;
    auto copy_box = [&](const TopBox* b) -> Status {
        uint64_t done = 0;
        if (kernel_copy && b->size > io_buffer_size) {
            // copy_file_range writes at the output's file position, so buffered bytes must reach
            // the file first to keep the order.
            if (auto s = writer.flush(); !s) return s;
            auto copied = copy_in_kernel(in.get(), out.get(), b->start, b->size);
            if (!copied) return std::unexpected(copied.error());
            done = *copied;
            if (done < b->size) kernel_copy = false;  // not offered here: the buffers from now on
        }
        if (done == b->size) return {};
        // Resumes after any bytes the kernel already copied. seek also discards the reader's stale
        // buffer.
        if (auto s = reader.seek(b->start + done); !s) return s;
        return reader.copy(b->size - done, sink);
    };
    for (const TopBox* b : before) {
        if (auto s = copy_box(b); !s) return std::unexpected(s.error());
    }
    if (auto s = writer.write(new_index.data(), new_index.size()); !s) return std::unexpected(s.error());
    for (const TopBox* b : after) {
        if (auto s = copy_box(b); !s) return std::unexpected(s.error());
    }
    if (auto s = writer.flush(); !s) return std::unexpected(s.error());
    // The result of close is checked because a deferred write error can appear only there.
    if (!out.close_checked()) return std::unexpected(system_error_now());
    return FastStart::rewritten;
}

}  // namespace

Result<FastStart> fast_start(const std::filesystem::path& recording,
                             const std::filesystem::path& fast_path) {
    return fast_start_observed(recording, fast_path, {});
}

Result<FastStart> fast_start_observed(const std::filesystem::path& recording,
                                      const std::filesystem::path& fast_path,
                                      const std::function<void()>& after_scan) {
    Fd in(::open(recording.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return fail("could not open the recording", system_error_now());
    // Writing (and on failure deleting) the copy must never touch the recording.
    struct stat in_st{}, out_st{};
    // Compares device and inode. If stat fails because the output does not exist yet, the check
    // passes.
    if (::fstat(in.get(), &in_st) == 0 && ::stat(fast_path.c_str(), &out_st) == 0 &&
        in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) {
        return fail("the fast-start path is the recording itself");
    }
    // Starts as the ENOMEM error, so a bad_alloc caught below returns that error.
    Result<FastStart> result = fail(std::generic_category().message(ENOMEM));
    try {
        result = rewrite(in, fast_path, after_scan);
    } catch (const std::bad_alloc&) {
        // An index claiming most of a huge file; the recording is kept as it is.
    }
    // The input is closed before either path may be removed.
    in.close();
    std::error_code ec;
    if (!result) {
        // Only a file this call may have made; never a device or a folder.
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(fast_path, ec)))
            std::filesystem::remove(fast_path, ec);
        return result;
    }
    // A failure to remove the recording is ignored through `ec`; the result still reports the
    // rewrite.
    if (*result == FastStart::rewritten) std::filesystem::remove(recording, ec);
    return result;
}

}  // namespace vantrel
