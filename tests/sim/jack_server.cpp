#include "sim/jack_server.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jack/jack.h>

namespace sim {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether a client can connect to the server without starting one.
bool accepts_clients(const std::string& server) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open(
        "tessaloop-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
        server.c_str());
    if (client == nullptr) return false;
    jack_client_close(client);
    return true;
}


// JACK keeps a machine-wide table of its servers with room for 8. A server's entry is taken
// back only when a server of the same name registers and finds that no process has the pid the
// entry holds: the entry of a server killed with its test stays in use until something reaps
// the orphaned server, which can be a while after the slot's lock came free. Test servers
// therefore take their names from a few slots, each a lock file that holds the pid of the
// slot's last server until that server has been reaped:
// - a process holds the lock of its slot while its server runs (the server holds it too);
// - a free slot whose last server's process still exists is passed over, since JACK would refuse
//   a new server under that name; a slot whose last holder was killed and whose server is gone is
//   used again, which clears its entry. What a killed server left in /dev/shm under the slot's
//   name (its clients' semaphores) is removed before the slot is used again.
constexpr int SLOTS = 6;
constexpr auto SLOT_WAIT = std::chrono::seconds(20); // for a slot of another test to come free

// The pid of the slot's last server, written in its lock file; 0 when it was reaped.
pid_t recorded_pid(int lock) {
    char text[32] = {};
    const ssize_t length = ::pread(lock, text, sizeof text - 1, 0);
    return length > 0 ? static_cast<pid_t>(std::atol(text)) : 0;
}

void record_pid(int lock, pid_t pid) {
    const std::string text = pid > 0 ? std::to_string(pid) : "";
    if (::ftruncate(lock, 0) != 0 ||
        ::pwrite(lock, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        std::perror("JACK test server slot");
}

// JACK's own test of whether a server's entry is still in use.
bool process_exists(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// Locks the first slot that is free and whose last server is gone; returns its lock's descriptor
// and writes its number, or -1 when there was none within SLOT_WAIT.
int lock_free_slot(int& slot) {
    const auto give_up = std::chrono::steady_clock::now() + SLOT_WAIT;
    do {
        for (slot = 0; slot < SLOTS; ++slot) {
            const std::string path =
                "/tmp/tessaloop-jack-slot-" + std::to_string(slot) + ".lock";
            const int lock = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (lock < 0) continue;
            if (::flock(lock, LOCK_EX | LOCK_NB) == 0 && !process_exists(recorded_pid(lock)))
                return lock;
            ::close(lock);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < give_up);
    return -1;
}

// JACK names the socket through which a server reaches a client that is opening after the
// client's name and the user alone (/dev/shm/jack_<client>_<uid>_0), whatever the server: two
// clients of one name that open at the same time on two servers take each other's socket, and
// an open fails ("Cannot connect client socket" in the server's output). The test clients carry
// the program's own names ("Tamberly 6", the port list's), so the tests of two runs on one
// machine would meet there. Each process therefore holds the machine's JACK test lock while a
// server of its own runs: test servers run one at a time on the machine, and within a process
// (a test may run a server beside its suite's) the lock is held once.
constexpr auto MACHINE_WAIT = std::chrono::seconds(45); // for another run's test to end

class MachineLock {
  public:
    // False when another process held the lock for longer than MACHINE_WAIT.
    bool acquire() {
        std::lock_guard guard(mutex_);
        if (holders_ > 0) return ++holders_, true;
        const int lock =
            ::open("/tmp/tessaloop-jack-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock < 0) return false;
        const auto give_up = std::chrono::steady_clock::now() + MACHINE_WAIT;
        while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            if (std::chrono::steady_clock::now() > give_up) {
                ::close(lock);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        lock_ = lock;
        holders_ = 1;
        return true;
    }
    void release() {
        std::lock_guard guard(mutex_);
        if (holders_ > 0 && --holders_ == 0) ::close(std::exchange(lock_, -1));
    }

  private:
    std::mutex mutex_;
    int holders_ = 0;
    int lock_ = -1;
};

MachineLock& machine_lock() {
    static MachineLock lock;
    return lock;
}

void remove_leftovers(const std::string& server) {
    const std::string semaphores = "jack_sem." + std::to_string(::getuid()) + "_" + server + "_";
    const std::string segments = "jack_" + server + "_";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(semaphores) || name.starts_with(segments))
            std::filesystem::remove(entry.path(), error);
    }
}

} // namespace

JackServer::JackServer() {
    if (!machine_lock().acquire()) {
        error_ = "another test run on this machine kept its JACK server for too long";
        return;
    }
    holds_machine_ = true;
    int slot = 0;
    slot_lock_ = lock_free_slot(slot);
    if (slot_lock_ < 0) {
        error_ = "all JACK test server slots are taken, or held by servers that are not gone";
        return;
    }
    name_ = "tessaloop-test-" + std::to_string(slot);
    log_path_ = "/tmp/" + name_ + ".log";
    remove_leftovers(name_);

    std::vector<std::string> environment{"JACK_NO_AUDIO_RESERVATION=1"};
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // On a machine busy with parallel builds and tests, a client's process thread can start its
    // cycle late. A server that runs its cycles on regardless (JACK's asynchronous mode) then
    // skips the clients downstream of it, and MIDI events in the ports between them are lost;
    // a sound card would leave no choice, the dummy driver does: in synchronous mode (-S) each
    // cycle waits until every client has finished, up to the client time-out (-t, in ms), which
    // is long so that a busy machine does not make client opens fail. Long cycles (2048 frames,
    // 43 ms) keep the server's own load low.
    std::vector<std::string> arguments{"jackd", "--no-realtime", "-S", "-t", "5000", "-n", name_,
                                       "-d", "dummy", "-r", "48000", "-p", "2048"};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) {
        error_ = "fork failed";
        return;
    }
    if (pid_ > 0) record_pid(slot_lock_, pid_);
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test
        // The server holds its slot too, should it outlive the test after all.
        ::fcntl(slot_lock_, F_SETFD, 0);
        const int log = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
        }
        ::execvpe("jackd", argv.data(), envp.data());
        ::_exit(127);
    }

    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < give_up) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            record_pid(slot_lock_, 0);
            error_ = "jackd ended at start-up:\n" + read_file(log_path_);
            return;
        }
        if (accepts_clients(name_)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error_ = "jackd did not accept clients in time:\n" + read_file(log_path_);
}

JackServer::~JackServer() {
    stop();
    ::unlink(log_path_.c_str());
    if (slot_lock_ >= 0) ::close(slot_lock_);
    if (holds_machine_) machine_lock().release();
}

void JackServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    record_pid(slot_lock_, 0); // reaped: JACK takes its entry back
}

std::string JackServer::output() const {
    return read_file(log_path_);
}

void JackServer::make_default() const {
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
}

} // namespace sim
