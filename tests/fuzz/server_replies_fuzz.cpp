// What the sharing server and the network send, on arbitrary bytes: the
// readers of the server's records never crash; an error text, a reason
// phrase and anything made fit to show come out as valid UTF-8 within their
// limits; an accepted link is visible ASCII within its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "upload/server_client.h"
#include "util/http_status.h"
#include "util/shown_text.h"
#include "util/web_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vantrel::read_registered(text);
    (void)vantrel::read_created(text);
    (void)vantrel::read_device(text);
    if (auto finished = vantrel::read_finished(text); finished && vantrel::check_web_link(finished->url)) {
        if (finished->url.size() > vantrel::kMaxLinkBytes) std::abort();
        for (char c : finished->url) {
            if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) std::abort();
        }
    }

    vantrel::HttpResponse reply;
    reply.status = 400 + (size > 0 ? data[0] % 200 : 0);
    reply.reason = std::string(text.substr(0, 300));
    reply.body = std::string(text);
    auto answered = vantrel::read_response(reply);
    if (answered) std::abort();
    const std::string& message = answered.error().message;
    if (!vantrel::is_valid_utf8(message) || message.size() > vantrel::kMaxShownErrorBytes + 64) std::abort();
    if (!vantrel::is_valid_utf8(vantrel::http_status_text(599, text))) std::abort();

    const size_t limit = size > 1 ? data[1] : 0;
    std::string shown = vantrel::shown_text(text, limit);
    if (!vantrel::is_valid_utf8(shown) || shown.size() > limit) std::abort();
    if (vantrel::is_valid_utf8(text) && text.size() <= limit && shown != text) std::abort();
    return 0;
}
