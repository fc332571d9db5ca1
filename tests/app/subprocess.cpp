/*
 * Starts and supervises child processes for the app tests. Subprocess forks and execs a program
 * with its output sent to a file, then reaps it with waitpid and keeps the raw wait status, so
 * running, wait_for_exit and kill agree on how it ended. XServer forks a private Xvfb and learns
 * its display number through a pipe. It answers window questions over short-lived XCB connections,
 * matching _NET_WM_NAME among the root's direct children.
 */
#include "subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

namespace app_test {
namespace {

// Pointers into the strings' own buffers, ended by the null entry execve needs. They stay valid
// only while `strings` lives unchanged, which is why spawn keeps argv and env alive across the
// fork and exec.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int output_fd) {
    std::vector<char*> c_argv = c_strings(argv);
    std::vector<char*> c_env = c_strings(env);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // In the child, the output file becomes both stdout and stderr. execve does no PATH search, so
    // argv[0] must be a path; if exec fails, the child ends with 127, which wait_for_exit then
    // reports as the exit code.
    if (pid == 0) {
        ::dup2(output_fd, STDOUT_FILENO);
        ::dup2(output_fd, STDERR_FILENO);
        ::execve(c_argv[0], c_argv.data(), c_env.data());
        ::_exit(127);
    }
    return pid;
}

xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
    // only_if_exists is 0, so the server creates the atom if needed; a failed request gives a null
    // reply and XCB_ATOM_NONE. XCB allocates replies with malloc, hence free.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

std::string window_title(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
    // Reads at most 1024 32-bit units (4096 bytes) of any property type; a missing reply yields an
    // empty title.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr);
    std::string title;
    if (reply != nullptr)
        title.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return title;
}

bool viewable(xcb_connection_t* connection, xcb_window_t window) {
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), nullptr);
    // A failed request counts as not shown.
    const bool shown = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return shown;
}

// The first top-level window titled `title` (_NET_WM_NAME); with `only_viewable`, the first one
// that is also shown (mapped, as are its ancestors). XCB_WINDOW_NONE when there is none.
xcb_window_t find_window(xcb_connection_t* connection, const std::string& title,
                         bool only_viewable) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t net_wm_name = intern(connection, "_NET_WM_NAME");
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (tree == nullptr) return XCB_WINDOW_NONE;
    xcb_window_t found = XCB_WINDOW_NONE;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    // The loop stops at the first match, so among same-titled windows the one earliest in the
    // root's children list wins.
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i) {
        if (window_title(connection, children[i], net_wm_name) == title &&
            (!only_viewable || viewable(connection, children[i])))
            found = children[i];
    }
    std::free(tree);
    return found;
}

using Connection = std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)>;

// xcb_connect returns a connection object even on failure, so callers must test
// xcb_connection_has_error; the deleter disconnects either way.
Connection open_display(const std::string& display) {
    return {xcb_connect(display.c_str(), nullptr), xcb_disconnect};
}

} // namespace

Subprocess::Subprocess(std::vector<std::string> argv, std::vector<std::string> env,
                       std::filesystem::path output_file) {
    // O_TRUNC starts each run with an empty file. O_CLOEXEC keeps this descriptor out of the
    // executed program; the child's dup2 copies do not carry the flag, and the parent drops its
    // copy once they exist.
    const int fd = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("cannot create " + output_file.string());
    pid_ = spawn(std::move(argv), std::move(env), fd);
    ::close(fd);
}

Subprocess::~Subprocess() {
    kill();
}

std::optional<int> Subprocess::wait_for_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls every 10 ms, and the deadline is checked only after a waitpid, so even a zero timeout
    // looks once. A status already kept by running or kill returns at once.
    while (!status_) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child ended by a signal, including one ended by kill(), gives nullopt rather than a code.
    if (WIFEXITED(*status_)) return WEXITSTATUS(*status_);
    return std::nullopt;
}

bool Subprocess::running() {
    if (status_) return false;
    int status = 0;
    // A reaped pid cannot be waited for again, so its status is kept for every later call.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
}

void Subprocess::kill() {
    // A child already reaped is left alone; otherwise SIGKILL, then a blocking wait reaps it and
    // records its status.
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = status;
}

XServer::XServer() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(fds[1], 3); // -displayfd 3: the server writes its display number there
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        // -noreset: a server that resets when its last client leaves (a window search, say)
        // drops a program that connects at that moment.
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-ac", "-noreset",
                 "-screen", "0", "1024x768x24", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The parent closes its write end so that, if Xvfb exits without writing, read sees end of
    // file instead of waiting forever. Digits are read up to the newline: "1\n" gives display
    // ":1".
    pid_ = pid;
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    // Empty means the pipe closed before any digit arrived.
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number;
}

XServer::~XServer() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

bool XServer::wait_for_window(const std::string& title, std::chrono::milliseconds timeout) {
    // One connection serves every poll, taken every 50 ms until the deadline; an unreachable
    // display gives false at once.
    const Connection connection = open_display(display_);
    if (xcb_connection_has_error(connection.get())) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (find_window(connection.get(), title, true) != XCB_WINDOW_NONE) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool XServer::close_window(const std::string& title) {
    const Connection connection = open_display(display_);
    if (xcb_connection_has_error(connection.get())) return false;
    // Unlike wait_for_window, an unmapped window also counts here.
    const xcb_window_t window = find_window(connection.get(), title, false);
    if (window == XCB_WINDOW_NONE) return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = intern(connection.get(), "WM_PROTOCOLS");
    event.data.data32[0] = intern(connection.get(), "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With no event mask, the message goes to the client that created the window, the one that
    // handles WM_DELETE_WINDOW.
    xcb_send_event(connection.get(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection.get());
    // A round trip before the connection goes: a request still unprocessed when the client
    // disconnects can be dropped by the server, and the program then never sees the close.
    std::free(xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()),
                                        nullptr));
    // True means the request reached the server, not that the window has closed.
    return true;
}

} // namespace app_test
