// Watches the program's window from outside, as a second X client, for the performance figures:
//
//   window_probe first-paint TITLE START_NS TIMEOUT_S
//       waits for a window named TITLE and for its first painted content (pixels that are not
//       all one colour); prints "first_paint_ms N", counted from START_NS on the monotonic clock.
#include <xcb/xcb.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Uses the same clock that START_NS comes from, so the two can be subtracted. For example, 2 s and
// 5 ns gives 2000000005.
std::int64_t now_ns() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Creates the atom if the server lacks it, and answers XCB_ATOM_NONE when no reply comes.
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
    // Only direct children of the root that are mapped and viewable are checked, and the loop
    // stops at the first one whose name matches.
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
    // Fetches the whole window as a Z pixmap with all planes.
    auto* image = xcb_get_image_reply(connection,
                                      xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window,
                                                    0, 0, geometry->width, geometry->height, ~0u),
                                      nullptr);
    std::free(geometry);
    if (image == nullptr) return false;
    const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
    const int count = xcb_get_image_data_length(image) / 4;
    // Pixels are read as 32-bit words with the top byte masked off, so 0xFF202020 and 0x00202020
    // count as the same colour. A window that is all one colour counts as not yet painted.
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
        // Once found, the window is kept, and only its paint is polled.
        if (window == XCB_WINDOW_NONE) window = find_window(connection, root, title);
        if (window != XCB_WINDOW_NONE && painted(connection, window)) {
            // Measured when the paint is seen, so the figure can be late by up to one 2 ms pause.
            // For example, 1234567890 ns prints as 1234.6.
            std::printf("first_paint_ms %.1f\n", static_cast<double>(now_ns() - start_ns) / 1e6);
            return 0;
        }
        timespec pause{0, 2'000'000};
        nanosleep(&pause, nullptr);
    }
    std::printf("no painted window named '%s' within %d s\n", title.c_str(), timeout_s);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    int screen_number = 0;
    // A null display name means the DISPLAY variable chooses the server and the default screen.
    xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "cannot connect to the X server\n");
        return 2;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps through the screen list to the default screen so that its root window is used.
    for (int i = 0; i < screen_number; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    // Answers 2 for usage or connection errors, 1 on timeout and 0 once a paint was seen.
    int status = 2;
    if (mode == "first-paint" && argc == 5)
        status = first_paint(connection, root, argv[2], std::stoll(argv[3]), std::stoi(argv[4]));
    else
        std::fprintf(stderr, "usage: window_probe first-paint TITLE START_NS TIMEOUT_S\n");
    xcb_disconnect(connection);
    return status;
}
