// Watches a window from outside, as a user's desktop does: it reads the whole
// screen every 5 ms (as a screen recorder or a sampling probe does, which
// keeps the X server busy) and sends the window a _NET_WM_PING every 10 ms.
// For each ping answered it prints "ping SENT ANSWERED", both in nanoseconds
// of the monotonic clock, which the window benchmark shares.
// Usage: computerdb-window-probe WINDOW_ID

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <poll.h>

namespace {

long long now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

xcb_atom_t atom(xcb_connection_t* x, const char* name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(x, 0, static_cast<uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(x, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WINDOW_ID\n", argv[0]);
        return 2;
    }
    const auto window = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 0));
    int screenNumber = 0;
    xcb_connection_t* x = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "%s: cannot reach the X server\n", argv[0]);
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const xcb_screen_t* screen = screens.data;
    const xcb_atom_t protocols = atom(x, "WM_PROTOCOLS");
    const xcb_atom_t ping = atom(x, "_NET_WM_PING");
    // The window answers on the root window, to whoever listens there (Qt's
    // xcb plugin to structure, EWMH's text says substructure, notifications).
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::map<uint32_t, long long> sent; // ping number -> when
    uint32_t next = 1;
    long long nextPing = now();
    long long nextGrab = now();
    constexpr long long PingEvery = 10'000'000;
    constexpr long long GrabEvery = 5'000'000;
    for (;;) {
        const long long at = now();
        if (at >= nextPing) {
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = window;
            message.type = protocols;
            message.data.data32[0] = ping;
            message.data.data32[1] = next; // stands for the timestamp, and comes back
            message.data.data32[2] = window;
            xcb_send_event(x, 0, window, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&message));
            xcb_flush(x);
            sent[next++] = at;
            nextPing += PingEvery;
        }
        if (at >= nextGrab) {
            const xcb_get_image_cookie_t cookie =
                xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                              screen->width_in_pixels, screen->height_in_pixels, ~0u);
            std::free(xcb_get_image_reply(x, cookie, nullptr));
            nextGrab += GrabEvery;
        }
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* reply = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (reply->type == protocols && reply->data.data32[0] == ping) {
                    const auto found = sent.find(reply->data.data32[1]);
                    if (found != sent.end()) {
                        std::printf("ping %lld %lld\n", found->second, now());
                        sent.erase(found);
                    }
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(x))
            return 0;
        pollfd descriptor{xcb_get_file_descriptor(x), POLLIN, 0};
        const long long wait = std::min(nextPing, nextGrab) - now();
        if (wait > 0)
            poll(&descriptor, 1, static_cast<int>(wait / 1'000'000));
    }
}
