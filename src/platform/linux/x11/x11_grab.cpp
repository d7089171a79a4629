/*
 * Reads rectangles of the root window for the capture. ScreenGrabber::open connects, checks the
 * depth and the extensions, and picks MIT-SHM or GetImage. grab sends the image request and, with
 * XFixes, a cursor-image request, waits for both replies and blends the cursor into the pixels.
 * ShmSegment owns the shared-memory segment, grows it on demand, and proves that the server writes
 * into it. When that fails, the grabber switches to GetImage for good. The returned pixels lie in
 * the segment or in the last GetImage reply, and stay valid until the next grab or the grabber's
 * end.
 */
#include "platform/linux/x11/x11_grab.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/linux/glib/debug_log.h"

namespace vantrel::linux_media {

namespace {

using linux_shell::debug_log;

// The X protocol's BadMatch error code, which the server answers for a GetImage whose rectangle no
// longer fits the window, as when the screen shrank.
constexpr uint8_t kBadMatch = 8;
// Refused grabs in a row that still count as lost frames. A screen whose
// size changes that often is not being recorded anyway; past this, the
// refusal has another cause and ends the capture.
constexpr int kMaxLostInARow = 30;

// Owns one malloc'd xcb reply and frees it on reset or destruction; copying is deleted so it is
// never freed twice.
template <class T>
struct Freed {
    T* p = nullptr;
    Freed() = default;
    explicit Freed(T* q) : p(q) {}
    Freed(const Freed&) = delete;
    Freed& operator=(const Freed&) = delete;
    ~Freed() { std::free(p); }
    void reset(T* q = nullptr) {
        std::free(p);
        p = q;
    }
};

// A System V shared-memory segment attached to the X server.
class ShmSegment {
public:
    ~ShmSegment() { release(); }

    // Creates and attaches a segment of at least `bytes`, and makes sure
    // the server writes into this one: an X server in another IPC namespace
    // may attach whatever segment has the same id there, and would write
    // the screen into another program's memory.
    Status ensure(xcb_connection_t* c, xcb_window_t root, uint8_t depth, std::size_t bytes) {
        // A segment at least this large is kept, so smaller grabs reuse it. A 1920×1080 grab needs
        // 8,294,400 bytes.
        if (addr_ && bytes <= size_) return {};
        release();
        // IPC_PRIVATE makes a new segment every time; mode 0600 lets only this user attach it.
        int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) return fail(std::string("no shared memory: ") + std::strerror(errno));
        void* a = shmat(id, nullptr, 0);
        if (a == reinterpret_cast<void*>(-1)) {
            const int err = errno;
            // Removed at once when it cannot be attached, so no unreachable segment is left
            // behind.
            shmctl(id, IPC_RMID, nullptr);
            return fail(std::string("no shared memory: ") + std::strerror(err));
        }
        const xcb_shm_seg_t seg = xcb_generate_id(c);
        // The checked request waits for the server's answer, so a refusal shows up here and not in
        // a later reply.
        xcb_generic_error_t* err = xcb_request_check(c, xcb_shm_attach_checked(c, seg, uint32_t(id), 0));
        // Marked for removal now: the kernel frees it once both sides detach.
        shmctl(id, IPC_RMID, nullptr);
        if (err) {
            std::free(err);
            shmdt(a);
            return fail("the X server refused the shared-memory segment");
        }
        conn_ = c;
        seg_ = seg;
        addr_ = static_cast<uint8_t*>(a);
        size_ = bytes;
        // Runs after the fields are set, because it uses them, and release relies on them to
        // detach.
        if (!server_sees_it(root, depth)) {
            release();
            return fail("the X server attached another shared-memory segment under the same id");
        }
        return {};
    }
    uint8_t* data() const { return addr_; }
    xcb_shm_seg_t segment() const { return seg_; }

private:
    // Four random pixels written into the segment and drawn by the server
    // from it into a pixmap of our own: only reading the segment, so a
    // foreign one is left as it was.
    bool server_sees_it(xcb_window_t root, uint8_t depth) {
        constexpr uint16_t kPixels = 4;
        std::random_device random;
        uint32_t token[kPixels];
        // Masked to 24 bits so every value fits a pixel of either allowed depth.
        for (uint32_t& t : token) t = random() & 0xffffff;
        std::memcpy(addr_, token, sizeof token);

        const xcb_pixmap_t pixmap = xcb_generate_id(conn_);
        const xcb_gcontext_t gc = xcb_generate_id(conn_);
        xcb_create_pixmap(conn_, depth, pixmap, root, kPixels, 1);
        xcb_create_gc(conn_, gc, pixmap, 0, nullptr);
        // The server draws from offset 0 of the segment it attached under seg_, so the pixmap
        // holds the token only when that segment is ours.
        xcb_shm_put_image(conn_, pixmap, gc, kPixels, 1, 0, 0, kPixels, 1, 0, 0, depth,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, 0, seg_, 0);
        // Requests run in order, so this reply comes after the put_image has been carried out.
        Freed<xcb_get_image_reply_t> image{xcb_get_image_reply(
            conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, kPixels, 1, ~0u), nullptr)};
        xcb_free_gc(conn_, gc);
        xcb_free_pixmap(conn_, pixmap);
        // A missing reply or too few bytes counts as a mismatch.
        if (!image.p || xcb_get_image_data_length(image.p) < int(sizeof token)) return false;
        const uint8_t* back = xcb_get_image_data(image.p);
        for (uint16_t i = 0; i < kPixels; ++i) {
            uint32_t px;
            // Four bytes a pixel, which open made sure of through has_32_bit_pixels.
            std::memcpy(&px, back + 4 * i, 4);
            // A 24-bit visual leaves the fourth byte undefined.
            if ((px & 0xffffff) != token[i]) return false;
        }
        return true;
    }

    void release() {
        if (!addr_) return;
        // The flush sends the detach before the memory is unmapped here. The segment was already
        // marked for removal in ensure.
        xcb_shm_detach(conn_, seg_);
        xcb_flush(conn_);
        shmdt(addr_);
        addr_ = nullptr;
        size_ = 0;
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_shm_seg_t seg_ = 0;
    uint8_t* addr_ = nullptr;
    std::size_t size_ = 0;
};

// Blends a premultiplied ARGB cursor image into BGRA rows.
void draw_cursor(const xcb_xfixes_get_cursor_image_reply_t* cur, int32_t region_left, int32_t region_top,
                 uint32_t w, uint32_t h, uint8_t* pixels, std::size_t pitch) {
    // The cursor image holds one 32-bit ARGB value per pixel, rows of width values.
    const uint32_t* img = xcb_xfixes_get_cursor_image_cursor_image(cur);
    // The reported position is the hotspot. Subtracting the hotspot gives the image's top-left
    // corner, and subtracting the region's corner makes it relative to the grabbed rectangle.
    const int32_t cx = int32_t(cur->x) - cur->xhot - region_left;
    const int32_t cy = int32_t(cur->y) - cur->yhot - region_top;
    // Rows and columns outside the rectangle are skipped, so a cursor partly outside is clipped.
    for (int32_t r = 0; r < cur->height; ++r) {
        int32_t y = cy + r;
        if (y < 0 || y >= int32_t(h)) continue;
        for (int32_t c = 0; c < cur->width; ++c) {
            int32_t x = cx + c;
            if (x < 0 || x >= int32_t(w)) continue;
            uint32_t p = img[std::size_t(r) * cur->width + std::size_t(c)];
            uint32_t a = p >> 24;
            if (a == 0) continue;
            uint8_t* d = pixels + std::size_t(y) * pitch + std::size_t(x) * 4;
            const uint32_t inv = 255 - a;
            // Premultiplied blending: destination = source + destination × (255 − a) / 255,
            // rounded. With a = 128, source blue 100 and destination 200, this gives 100 + 25,527
            // / 255 = 100 + 100 = 200. The alpha byte d[3] is left as it was.
            d[0] = uint8_t(std::min<uint32_t>(255, (p & 0xff) + (d[0] * inv + 127) / 255));
            d[1] = uint8_t(std::min<uint32_t>(255, ((p >> 8) & 0xff) + (d[1] * inv + 127) / 255));
            d[2] = uint8_t(std::min<uint32_t>(255, ((p >> 16) & 0xff) + (d[2] * inv + 127) / 255));
        }
    }
}

// The first pixmap format listed for the depth decides; a depth that is not listed gives false.
bool has_32_bit_pixels(const xcb_setup_t* setup, uint8_t depth) {
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == depth) return it.data->bits_per_pixel == 32;
    }
    return false;
}

}  // namespace

// Everything the grabber keeps between grabs, on the capture thread only.
struct ScreenGrabber::State {
    // First, so it closes last: the segment is detached through it.
    struct Connection {
        xcb_connection_t* c = nullptr;
        ~Connection() {
            if (c) xcb_disconnect(c);
        }
    } connection;
    // A plain copy used by all requests; the Connection above owns it.
    xcb_connection_t* conn = nullptr;  // connection.c
    xcb_window_t root = 0;
    uint8_t depth = 0;
    uint32_t root_width = 0;
    uint32_t root_height = 0;
    bool cursor = false;
    // Starts as GetImage; open switches it to shared memory when MIT-SHM answers.
    GrabMethod method = GrabMethod::GetImage;
    ShmSegment shm;
    // Kept so the pixels handed out by a GetImage grab stay valid after grab returns.
    Freed<xcb_get_image_reply_t> image;  // what a GetImage grab hands out
    // Counts BadMatch refusals since the last successful grab.
    int lost_in_a_row = 0;

    void use_get_image(const std::string& why) {
        method = GrabMethod::GetImage;
        debug_log("capture: " + why + ": the screen is read with GetImage, which is slower");
    }

    // Asks the server, because the ConfigureNotify for the change may not have arrived yet.
    // Without a reply, the old size stays.
    void read_size_again() {
        Freed<xcb_get_geometry_reply_t> geo{xcb_get_geometry_reply(conn, xcb_get_geometry(conn, root), nullptr)};
        if (!geo.p) return;
        root_width = geo.p->width;
        root_height = geo.p->height;
        debug_log("capture: the screen changed size to " + std::to_string(root_width) + "x" +
                  std::to_string(root_height) + " during a grab; that frame is skipped");
    }

    // The outcome of a refused grab: a lost frame when the screen changed size.
    Result<std::optional<MappedRegion>> refused(xcb_generic_error_t* err) {
        // err can be null when the reply is missing for another reason, such as a broken
        // connection; code is then 0.
        const uint8_t code = err ? err->error_code : 0;
        std::free(err);
        if (xcb_connection_has_error(conn)) return fail("the connection to the X server was lost");
        // The counter rises before the comparison, so refusals 1 to 30 are lost frames and the
        // 31st in a row ends the capture.
        if (code == kBadMatch && ++lost_in_a_row <= kMaxLostInARow) {
            read_size_again();
            return std::nullopt;
        }
        return fail("the X server could not read the screen (error " + std::to_string(code) + ")");
    }

    Result<std::optional<MappedRegion>> grab_shm(int32_t left, int32_t top, uint32_t w, uint32_t h,
                                                 xcb_xfixes_get_cursor_image_cookie_t* cursor_cookie,
                                                 uint8_t*& pixels, std::size_t& pitch) {
        // Rows are packed at four bytes a pixel, the 32 bits per pixel that open required.
        pitch = std::size_t(w) * 4;
        // X requests carry 16-bit coordinates and sizes, hence the casts.
        auto cookie = xcb_shm_get_image(conn, root, int16_t(left), int16_t(top), uint16_t(w), uint16_t(h), ~0u,
                                        XCB_IMAGE_FORMAT_Z_PIXMAP, shm.segment(), 0);
        // Sent before waiting for the image reply, so both answers come in one round trip.
        if (cursor) *cursor_cookie = xcb_xfixes_get_cursor_image(conn);
        xcb_generic_error_t* err = nullptr;
        Freed<xcb_shm_get_image_reply_t> reply{xcb_shm_get_image_reply(conn, cookie, &err)};
        if (!reply.p) return refused(err);
        pixels = shm.data();
        return std::optional<MappedRegion>(MappedRegion{pixels, std::ptrdiff_t(pitch)});
    }

    Result<std::optional<MappedRegion>> grab_plain(int32_t left, int32_t top, uint32_t w, uint32_t h,
                                                   xcb_xfixes_get_cursor_image_cookie_t* cursor_cookie,
                                                   uint8_t*& pixels, std::size_t& pitch) {
        image.reset();
        auto cookie = xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(left), int16_t(top),
                                    uint16_t(w), uint16_t(h), ~0u);
        if (cursor) *cursor_cookie = xcb_xfixes_get_cursor_image(conn);
        xcb_generic_error_t* err = nullptr;
        image.reset(xcb_get_image_reply(conn, cookie, &err));
        if (!image.p) return refused(err);
        const std::size_t bytes = std::size_t(xcb_get_image_data_length(image.p));
        // GetImage rows may be padded, so the pitch comes from the reply: 20,000 bytes for 50 rows
        // gives 400 bytes a row.
        pitch = bytes / h;
        // Fewer than four bytes a pixel would make the cursor blending and the caller read past
        // each row.
        if (pitch < std::size_t(w) * 4) return fail("the X server sent a short image");
        pixels = xcb_get_image_data(image.p);
        return std::optional<MappedRegion>(MappedRegion{pixels, std::ptrdiff_t(pitch)});
    }
};

ScreenGrabber::ScreenGrabber() : s_(std::make_unique<State>()) {}
ScreenGrabber::~ScreenGrabber() = default;

Status ScreenGrabber::open(const std::string& name) {
    State& s = *s_;
    int screen_number = 0;
    // xcb_connect reports the screen named in the display text (".1" gives 1) in screen_number.
    s.conn = s.connection.c = xcb_connect(name.empty() ? nullptr : name.c_str(), &screen_number);
    if (!s.conn || xcb_connection_has_error(s.conn)) return fail("cannot open the X display");
    const xcb_setup_t* setup = xcb_get_setup(s.conn);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // Walks to that screen; a number beyond the list leaves rem at zero.
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return fail("the X display has no such screen");
    s.root = it.data->root;
    s.depth = it.data->root_depth;
    s.root_width = it.data->width_in_pixels;
    s.root_height = it.data->height_in_pixels;
    // The capture and the cursor blending assume four bytes a pixel.
    if ((s.depth != 24 && s.depth != 32) || !has_32_bit_pixels(setup, s.depth))
        return fail("the X screen's depth is not 24 or 32 bits");

    // A request of an extension the server lacks would close the connection.
    auto present = [&](xcb_extension_t* ext) {
        const xcb_query_extension_reply_t* e = xcb_get_extension_data(s.conn, ext);
        return e && e->present;
    };
    Freed<xcb_shm_query_version_reply_t> shm;
    // The version reply also confirms that the extension answers; without it, GetImage is used.
    if (present(&xcb_shm_id)) shm.reset(xcb_shm_query_version_reply(s.conn, xcb_shm_query_version(s.conn), nullptr));
    if (shm.p) {
        s.method = GrabMethod::SharedMemory;
    } else {
        s.use_get_image("the X server has no shared-memory extension (MIT-SHM)");
    }

    Freed<xcb_xfixes_query_version_reply_t> fixes;
    if (present(&xcb_xfixes_id)) {
        fixes.reset(xcb_xfixes_query_version_reply(s.conn, xcb_xfixes_query_version(s.conn, 4, 0), nullptr));
    }
    // The cursor is drawn only when XFixes answered.
    s.cursor = fixes.p != nullptr;

    // Root size changes (RandR) arrive as ConfigureNotify on the root.
    uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // The server tells this client of size changes, which poll_events then reads.
    xcb_change_window_attributes(s.conn, s.root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(s.conn);
    return {};
}

void ScreenGrabber::poll_events() {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(s_->conn)) {
        // The mask drops the bit that marks events sent by other clients, so those are handled
        // too.
        if ((ev->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY) {
            auto* cfg = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
            if (cfg->window == s_->root) {
                s_->root_width = cfg->width;
                s_->root_height = cfg->height;
            }
        }
        // Every event is freed, including those it ignores.
        std::free(ev);
    }
}

uint32_t ScreenGrabber::root_width() const { return s_->root_width; }
uint32_t ScreenGrabber::root_height() const { return s_->root_height; }
GrabMethod ScreenGrabber::method() const { return s_->method; }

Result<std::optional<MappedRegion>> ScreenGrabber::grab(int32_t left, int32_t top, uint32_t w, uint32_t h) {
    State& s = *s_;
    if (s.method == GrabMethod::SharedMemory) {
        // A segment that cannot be made or verified switches this grabber to GetImage for good.
        if (auto ready = s.shm.ensure(s.conn, s.root, s.depth, std::size_t(w) * 4 * h); !ready) {
            s.use_get_image(ready.error().message);
        }
    }
    xcb_xfixes_get_cursor_image_cookie_t cursor_cookie{};
    uint8_t* pixels = nullptr;
    std::size_t pitch = 0;
    // Both requests go out together; one round trip for the two replies.
    auto got = s.method == GrabMethod::SharedMemory ? s.grab_shm(left, top, w, h, &cursor_cookie, pixels, pitch)
                                                    : s.grab_plain(left, top, w, h, &cursor_cookie, pixels, pitch);
    Freed<xcb_xfixes_get_cursor_image_reply_t> cursor;
    // The cursor reply is taken even when the grab failed, so it does not stay queued on the
    // connection.
    if (s.cursor) cursor.p = xcb_xfixes_get_cursor_image_reply(s.conn, cursor_cookie, nullptr);
    // A failed or lost grab returns without drawing the cursor and without clearing the count of
    // refusals.
    if (!got || !*got) return got;
    s.lost_in_a_row = 0;
    if (cursor.p) draw_cursor(cursor.p, left, top, w, h, pixels, pitch);
    return got;
}

}  // namespace vantrel::linux_media
