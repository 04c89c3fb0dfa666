// Asks a window whether its program still answers, as a window manager does before it offers to
// kill a hung one: a _NET_WM_PING message, which the program sends back to the root window
// from its event loop. Succeeds when the answer comes within the time given; a program whose
// event loop is stuck never answers. Usage: xping WINDOW-ID [MILLISECONDS]   (default 1000)

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct Free {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, Free>;

struct Disconnect {
    void operator()(xcb_connection_t *c) const { xcb_disconnect(c); }
};

xcb_atom_t Atom(xcb_connection_t *c, const char *name)
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s WINDOW-ID [MILLISECONDS]\n", argv[0]);
        return 2;
    }
    char *end = nullptr;
    const auto window = static_cast<xcb_window_t>(std::strtoul(argv[1], &end, 0));
    const long limitMs = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 1000;
    if (*end != '\0' || window == 0 || limitMs <= 0) {
        std::fprintf(stderr, "%s: not a window id and time: %s\n", argv[0], argv[1]);
        return 2;
    }
    int screenNumber = 0;
    const std::unique_ptr<xcb_connection_t, Disconnect> connection(
        xcb_connect(nullptr, &screenNumber));
    xcb_connection_t *c = connection.get();
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "%s: cannot open the display\n", argv[0]);
        return 2;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    const xcb_atom_t protocols = Atom(c, "WM_PROTOCOLS");
    const xcb_atom_t ping = Atom(c, "_NET_WM_PING");

    // The answer goes to the root window, to a window manager there and to whoever listens for
    // changes to the root window itself, as many clients may at once.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);

    // Our process id tells our answer from one to another asker.
    const auto token = static_cast<uint32_t>(getpid());
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocols;
    message.data.data32[0] = ping;
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = window;
    message.data.data32[3] = token;
    const Reply<xcb_generic_error_t> sent(
        xcb_request_check(c, xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                    reinterpret_cast<const char *>(&message))));
    if (sent) {
        std::fprintf(stderr, "%s: no window %s\n", argv[0], argv[1]);
        return 2;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        while (const Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
            if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
                continue;
            const auto *answer = reinterpret_cast<const xcb_client_message_event_t *>(event.get());
            if (answer->type == protocols && answer->data.data32[0] == ping &&
                answer->data.data32[2] == window && answer->data.data32[3] == token)
                return 0;
        }
        if (xcb_connection_has_error(c))
            return 1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd wait{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&wait, 1, static_cast<int>(left.count()));
    }
    std::fprintf(stderr, "%s: window %s did not answer within %ld ms\n", argv[0], argv[1], limitMs);
    return 1;
}
