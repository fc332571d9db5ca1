// Watches the program's window from outside, as a second X client, for the performance figures:
//
//   window_probe first-paint TITLE START_NS TIMEOUT_S
//       waits for a window named TITLE and for its first painted content (pixels that are not
//       all one colour); prints "first_paint_ms N", counted from START_NS on the monotonic clock.
//   window_probe ping WINDOW_ID INTERVAL_MS
//       until SIGTERM: sends the window the window manager's ping (_NET_WM_PING) every
//       INTERVAL_MS and times each answer. The toolkit answers on its UI thread, from its event
//       loop, so the slowest answer is the longest stall of that loop. Prints JSON at the end.
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

std::int64_t now_ns() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t value =
        reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

std::string window_name(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t utf8) {
    for (xcb_atom_t property :
         {atom(connection, "_NET_WM_NAME"), static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME)}) {
        auto* reply = xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, window, property,
                             property == XCB_ATOM_WM_NAME ? static_cast<xcb_atom_t>(XCB_ATOM_STRING)
                                                          : utf8,
                             0, 256),
            nullptr);
        if (reply == nullptr) continue;
        std::string name(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
        if (!name.empty()) return name;
    }
    return {};
}

xcb_window_t find_window(xcb_connection_t* connection, xcb_window_t root,
                         const std::string& title) {
    const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
    auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (tree == nullptr) return XCB_WINDOW_NONE;
    xcb_window_t found = XCB_WINDOW_NONE;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i) {
        auto* attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, children[i]), nullptr);
        const bool viewable =
            attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (viewable && window_name(connection, children[i], utf8) == title) found = children[i];
    }
    std::free(tree);
    return found;
}

bool painted(xcb_connection_t* connection, xcb_window_t window) {
    auto* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (geometry == nullptr) return false;
    auto* image = xcb_get_image_reply(connection,
                                      xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window,
                                                    0, 0, geometry->width, geometry->height, ~0u),
                                      nullptr);
    std::free(geometry);
    if (image == nullptr) return false;
    const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
    const int count = xcb_get_image_data_length(image) / 4;
    const bool varied = count > 0 && std::any_of(data, data + count, [&](std::uint32_t pixel) {
                            return (pixel & 0xFFFFFF) != (data[0] & 0xFFFFFF);
                        });
    std::free(image);
    return varied;
}

int first_paint(xcb_connection_t* connection, xcb_window_t root, const std::string& title,
                std::int64_t start_ns, int timeout_s) {
    const std::int64_t deadline = now_ns() + static_cast<std::int64_t>(timeout_s) * 1'000'000'000;
    xcb_window_t window = XCB_WINDOW_NONE;
    while (now_ns() < deadline) {
        if (window == XCB_WINDOW_NONE) window = find_window(connection, root, title);
        if (window != XCB_WINDOW_NONE && painted(connection, window)) {
            std::printf("first_paint_ms %.1f\n", static_cast<double>(now_ns() - start_ns) / 1e6);
            return 0;
        }
        timespec pause{0, 2'000'000};
        nanosleep(&pause, nullptr);
    }
    std::printf("no painted window named '%s' within %d s\n", title.c_str(), timeout_s);
    return 1;
}

volatile sig_atomic_t stop_requested = 0;

int ping(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, int interval_ms) {
    signal(SIGTERM, [](int) { stop_requested = 1; });
    signal(SIGINT, [](int) { stop_requested = 1; });
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t protocols = atom(connection, "WM_PROTOCOLS");
    const xcb_atom_t ping_atom = atom(connection, "_NET_WM_PING");

    std::map<std::uint32_t, std::int64_t> outstanding; // sequence number -> time sent
    std::vector<double> answers_ms;
    std::uint32_t next = 1;
    std::int64_t next_send = now_ns();
    double longest_unanswered_ms = 0;
    while (!stop_requested) {
        if (now_ns() >= next_send) {
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = window;
            message.type = protocols;
            message.data.data32[0] = ping_atom;
            message.data.data32[1] = next; // stands in for the time stamp; echoed back
            message.data.data32[2] = window;
            xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&message));
            xcb_flush(connection);
            outstanding[next++] = now_ns();
            next_send += static_cast<std::int64_t>(interval_ms) * 1'000'000;
        }
        pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
        poll(&descriptor, 1, 2);
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                const auto* reply = reinterpret_cast<const xcb_client_message_event_t*>(event);
                const auto sent = outstanding.find(reply->data.data32[1]);
                if (reply->window == root && reply->data.data32[0] == ping_atom &&
                    sent != outstanding.end()) {
                    answers_ms.push_back(static_cast<double>(now_ns() - sent->second) / 1e6);
                    outstanding.erase(sent);
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(connection)) break;
    }
    if (!outstanding.empty())
        longest_unanswered_ms = static_cast<double>(now_ns() - outstanding.begin()->second) / 1e6;
    std::sort(answers_ms.begin(), answers_ms.end());
    const auto at = [&](double fraction) {
        return answers_ms.empty()
                   ? 0.0
                   : answers_ms[static_cast<std::size_t>(fraction * (answers_ms.size() - 1))];
    };
    std::printf("{\"pings\": %zu, \"unanswered\": %zu, \"median_ms\": %.2f, \"p99_ms\": %.2f, "
                "\"max_ms\": %.2f, \"longest_unanswered_ms\": %.2f}\n",
                answers_ms.size(), outstanding.size(), at(0.5), at(0.99), at(1.0),
                longest_unanswered_ms);
    return answers_ms.empty() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "cannot connect to the X server\n");
        return 2;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    int status = 2;
    if (mode == "first-paint" && argc == 5)
        status = first_paint(connection, root, argv[2], std::stoll(argv[3]), std::stoi(argv[4]));
    else if (mode == "ping" && argc == 4)
        status = ping(connection, root, static_cast<xcb_window_t>(std::stoul(argv[2], nullptr, 0)),
                      std::stoi(argv[3]));
    else
        std::fprintf(stderr, "usage: window_probe first-paint TITLE START_NS TIMEOUT_S | ping "
                             "WINDOW_ID INTERVAL_MS\n");
    xcb_disconnect(connection);
    return status;
}
