// An X server that refuses every read of the screen, for the desktop tests:
// loaded into the program with LD_PRELOAD, it answers each GetImage and
// shared-memory GetImage with a BadAccess error, as a server does whose
// security policy keeps the screen's pixels from this client. The request
// still goes out and its reply is taken and dropped, so the connection
// stays in step.

#include <dlfcn.h>

#include <cstdlib>

#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace {

xcb_generic_error_t* bad_access() {
    auto* e = static_cast<xcb_generic_error_t*>(std::calloc(1, sizeof(xcb_generic_error_t)));
    if (e) e->error_code = XCB_ACCESS;
    return e;
}

template <class Reply, class Cookie>
Reply* refuse(const char* name, xcb_connection_t* c, Cookie cookie, xcb_generic_error_t** e) {
    using Real = Reply* (*)(xcb_connection_t*, Cookie, xcb_generic_error_t**);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, name));
    xcb_generic_error_t* theirs = nullptr;
    if (real) std::free(real(c, cookie, &theirs));
    std::free(theirs);
    if (e) *e = bad_access();
    return nullptr;
}

}  // namespace

extern "C" {

xcb_get_image_reply_t* xcb_get_image_reply(xcb_connection_t* c, xcb_get_image_cookie_t cookie,
                                           xcb_generic_error_t** e) {
    return refuse<xcb_get_image_reply_t>("xcb_get_image_reply", c, cookie, e);
}

xcb_shm_get_image_reply_t* xcb_shm_get_image_reply(xcb_connection_t* c, xcb_shm_get_image_cookie_t cookie,
                                                   xcb_generic_error_t** e) {
    return refuse<xcb_shm_get_image_reply_t>("xcb_shm_get_image_reply", c, cookie, e);
}

}
