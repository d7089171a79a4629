/*
 * Builds the Linux device lists: microphones from a one-shot, blocking PulseAudio enumeration,
 * cameras by probing each /dev/video node with V4L2. Each microphone call creates its own main
 * loop and context. Once the context is ready, its state callback asks for the source list. The
 * list callback, the timeout and every failure path end in finish(), which sets the SourceScan's
 * done flag that the iterate loop waits on. Any failure gives an empty list rather than a partial
 * one. Cameras come out in node-number order, one entry per capturing node.
 */
#include "platform/linux/pulse/devices_linux.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <pulse/pulseaudio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/linux/glib/debug_log.h"

namespace vantrel::linux_shell {

namespace {

// A sound server that accepts the connection but never answers must not
// hang the menu command for ever.
constexpr pa_usec_t kPulseTimeoutUsec = 3 * PA_USEC_PER_SEC;

// Shared by the callbacks and the loop in pulse_microphones: found collects sources, failed means
// the list is discarded, and done ends the iterate loop.
struct SourceScan {
    std::vector<Microphone> found;
    bool failed = false;
    bool done = false;
};

// Failure is sticky: a later successful end-of-list cannot clear an earlier failure, so an
// unreadable entry followed by eol > 0 still reports failure.
void finish(SourceScan& scan, bool failed) {
    scan.failed = scan.failed || failed;
    scan.done = true;
}

// Called once per source, then once more with eol > 0 (end of list) or eol < 0 (error); only those
// closing calls set done.
void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto& scan = *static_cast<SourceScan*>(userdata);
    if (eol < 0) return finish(scan, true);
    if (eol > 0 || info == nullptr) return finish(scan, false);
    // Monitor sources of output sinks are skipped, so only real inputs count as microphones.
    if (info->monitor_of_sink != PA_INVALID_INDEX) return;
    // A null name or description becomes an empty string instead of being dereferenced.
    const char* name = info->name ? info->name : "";
    const char* description = info->description ? info->description : "";
    // One unreadable entry spoils the list, as a failing enumeration does.
    if (!pa_utf8_valid(name) || !pa_utf8_valid(description)) {
        // The scan keeps running here; the closing end-of-list call sets done and the failure is
        // kept.
        scan.failed = true;
        return;
    }
    scan.found.push_back({name, description});
}

void on_context_state(pa_context* ctx, void* userdata) {
    auto& scan = *static_cast<SourceScan*>(userdata);
    switch (pa_context_get_state(ctx)) {
        case PA_CONTEXT_READY: {
            // The list is requested only once the connection is ready; the operation reference is
            // dropped at once because completion arrives through on_source.
            pa_operation* op = pa_context_get_source_info_list(ctx, on_source, userdata);
            if (op == nullptr) return finish(scan, true);
            pa_operation_unref(op);
            return;
        }
        // A connection that fails or ends before the list completes counts as a failure.
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            return finish(scan, true);
        default:
            return;
    }
}

// Fires kPulseTimeoutUsec after connecting and marks the scan failed and done, which ends the
// iterate loop even if the server stays silent.
void on_timeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    finish(*static_cast<SourceScan*>(userdata), true);
}

std::vector<Microphone> pulse_microphones() {
    SourceScan scan;
    pa_mainloop* loop = pa_mainloop_new();
    // If no main loop can be made, the result is an empty list and nothing is logged.
    if (loop == nullptr) return {};
    pa_mainloop_api* api = pa_mainloop_get_api(loop);
    pa_context* ctx = pa_context_new(api, "Vantrel");
    pa_time_event* timer = nullptr;
    if (ctx != nullptr) {
        pa_context_set_state_callback(ctx, on_context_state, &scan);
        // The default server is used, and NOAUTOSPAWN keeps a missing server from being started
        // just to list devices.
        if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            finish(scan, true);
        } else {
            struct timeval deadline;
            // time_new expects an absolute time, so the deadline is the current time plus 3 s.
            pa_timeval_add(pa_gettimeofday(&deadline), kPulseTimeoutUsec);
            timer = api->time_new(api, &deadline, on_timeout, &scan);
        }
        while (!scan.done) {
            // Blocks until at least one event is handled; an iterate error ends the scan as a
            // failure so the loop cannot spin.
            if (pa_mainloop_iterate(loop, 1, nullptr) < 0) finish(scan, true);
        }
        if (timer != nullptr) api->time_free(timer);
        // The state callback is cleared before disconnecting, so the disconnect's state change
        // does not reach on_context_state.
        pa_context_set_state_callback(ctx, nullptr, nullptr);
        pa_context_disconnect(ctx);
        pa_context_unref(ctx);
    } else {
        scan.failed = true;
    }
    pa_mainloop_free(loop);
    if (scan.failed) {
        debug_log("microphone list: the sound server could not be read");
        return {};
    }
    return std::move(scan.found);
}

// Retries ioctl when a signal interrupts it; any other error returns -1 with errno left as set.
int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

// /dev/video<N> in the order of N.
std::vector<std::pair<unsigned, std::string>> video_nodes() {
    std::vector<std::pair<unsigned, std::string>> nodes;
    std::error_code ec;
    // An unreadable /dev or an iteration error ends the walk with the nodes found so far; the
    // error_code overloads throw no exception.
    std::filesystem::directory_iterator it("/dev", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Names must be "video" plus at least one more character; a bare "video" is skipped.
        if (!name.starts_with("video") || name.size() == 5) continue;
        unsigned number = 0;
        const char* first = name.data() + 5;
        const char* last = name.data() + name.size();
        auto [ptr, err] = std::from_chars(first, last, number);
        // The whole suffix must be a decimal number: "video0" passes, "video0p" does not.
        if (err != std::errc() || ptr != last) continue;
        nodes.emplace_back(number, it->path().string());
    }
    // Pairs sort by number first, so video2 comes before video10, which a plain name sort would
    // reverse.
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

std::vector<std::string> v4l2_cameras() {
    std::vector<std::string> names;
    for (const auto& [number, path] : video_nodes()) {
        int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // Read-write is tried first, then read-only; a node that opens neither way is skipped.
        if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        v4l2_capability cap{};
        // The descriptor is closed right after the query, whatever its result.
        const bool ok = xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
        ::close(fd);
        if (!ok) continue;
        // A webcam also exposes metadata nodes; only the node that captures counts.
        const uint32_t caps =
            (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        if (!(caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE))) continue;
        const char* card = reinterpret_cast<const char*>(cap.card);
        // card is a fixed-size array that may lack a terminating NUL, so strnlen bounds the copy.
        std::string name(card, strnlen(card, sizeof(cap.card)));
        // A card name that is not UTF-8 becomes an empty entry, so the camera is still counted.
        if (!pa_utf8_valid(name.c_str())) name.clear();
        names.push_back(std::move(name));
    }
    return names;
}

class LinuxDeviceLists final : public DeviceLists {
public:
    // Holds no state: every call enumerates afresh.
    std::vector<Microphone> microphones() override { return pulse_microphones(); }
    std::vector<std::string> cameras() override { return v4l2_cameras(); }
};

}  // namespace

std::unique_ptr<DeviceLists> make_device_lists() { return std::make_unique<LinuxDeviceLists>(); }

}  // namespace vantrel::linux_shell
