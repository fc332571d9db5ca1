// Web pages on Linux: xdg-open, started on its own, so that the program does not wait for it or
// for the browser it starts.
//
// The opener gets standard input, output and error only. Libraries open descriptors without
// close-on-exec (the JACK client's sockets, among others), and a browser that inherited them
// would hold the synth's ports, and keep a JACK client in the graph, after the program has
// closed them or gone.
//
// The opener is the program's own child, in a session of its own, and is reaped by a thread
// that waits for that one process: no zombie is left, and the program installs no SIGCHLD
// handler, which would take exit statuses that other waits of the process expect. (Starting it
// through an intermediate child that ends at once would leave the reaping to whichever process
// adopts it, and needs a fork of this multithreaded process.)
#include "web_pages.h"

#include <cerrno>
#include <csignal>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "crash_hook.h"

extern char** environ;

namespace tessaloop {
namespace {

// The spawn settings, released when leaving scope.
class SpawnSettings {
  public:
    SpawnSettings() {
        actions_ready_ = ::posix_spawn_file_actions_init(&actions_) == 0;
        attributes_ready_ = ::posix_spawnattr_init(&attributes_) == 0;
    }
    ~SpawnSettings() {
        if (actions_ready_) ::posix_spawn_file_actions_destroy(&actions_);
        if (attributes_ready_) ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    // Descriptors 3 and up closed; a session of its own; no signal blocked, and every signal
    // with its default action, whatever this process does with them.
    bool set_up() {
        if (!actions_ready_ || !attributes_ready_) return false;
        sigset_t none;
        sigset_t all;
        ::sigemptyset(&none);
        ::sigfillset(&all);
        return ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0 &&
               ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID |
                                                            POSIX_SPAWN_SETSIGMASK |
                                                            POSIX_SPAWN_SETSIGDEF) == 0 &&
               ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
               ::posix_spawnattr_setsigdefault(&attributes_, &all) == 0;
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

  private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    bool actions_ready_ = false;
    bool attributes_ready_ = false;
};

} // namespace

bool open_web_page(std::string_view address) {
    SpawnSettings settings;
    if (!settings.set_up()) return false;
    std::string program = "xdg-open";
    std::string argument(address);
    char* arguments[] = {program.data(), argument.data(), nullptr};
    pid_t opener = -1;
    // Searches the PATH; fails when no opener is found or it cannot be run.
    if (::posix_spawnp(&opener, program.c_str(), settings.actions(), settings.attributes(),
                       arguments, environ) != 0)
        return false;
    spawn_detached([opener] {
        int status = 0;
        while (::waitpid(opener, &status, 0) < 0 && errno == EINTR) {
        }
    });
    return true;
}

} // namespace tessaloop
