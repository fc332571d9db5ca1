#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app_test {

// A child process started with exactly the given arguments and environment; its standard
// output and error go to one file. A child still running at destruction is killed.
class Subprocess {
  public:
    Subprocess(std::vector<std::string> argv, std::vector<std::string> env,
               std::filesystem::path output_file);
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    // The exit code once the child has exited by itself within `timeout`; nullopt when it still
    // runs then, or was ended by a signal.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
    bool running();
    void kill();

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// An X server of its own (Xvfb) for tests that look at the program's window.
class XServer {
  public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display() const { return display_; }
    // Waits up to `timeout` for a visible window with this title; true when one appeared.
    bool wait_for_window(const std::string& title, std::chrono::milliseconds timeout);
    // Asks the top-level window with this title to close, as a window manager's close button
    // does (WM_DELETE_WINDOW); false when there is no such window.
    bool close_window(const std::string& title);

  private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace app_test
