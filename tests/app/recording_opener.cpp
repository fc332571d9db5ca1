// Stands in for the system's opener of web addresses in the link tests (installed as xdg-open
// on the PATH of the process that presses a link).
//
// It writes, into the folder $OPENER_RECORDS, the file <its pid> holding the address it was
// given on its first line and then, one a line:
//   "session leader" when it leads a session (its own), "session member" when not;
//   "blocked" and "ignored", each followed by the numbers of the signals it was started with
//   blocked, and with their action set to ignore (the kernel's SigBlk and SigIgn), leaving out
//   the C library's own signals: glibc's posix_spawn sets those to ignore in every child, and no
//   program can change them;
//   each descriptor it was started with as "fd <number> <target>", listed while it holds
//   nothing of its own open.
//
// When $OPENER_HOLD names a file, it then stays running until that file exists, for at most
// 10 s, and writes <its pid>.end holding "released", or "not released" when the time ran out.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Writes `text` to `path` whole: written under another name, then renamed.
void publish(const fs::path& path, const std::string& text) {
    const fs::path part = path.string() + ".part";
    std::ofstream(part, std::ios::binary) << text;
    fs::rename(part, path);
}

// The numbers of the signals set in the mask on the line "<field>:\t<hex>" of
// /proc/self/status (bit n - 1 for signal n), each after a space; only those that a program
// can put in a signal set.
std::string signals_in(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with(field + ":")) continue;
        const std::uint64_t mask = std::stoull(line.substr(field.size() + 1), nullptr, 16);
        std::string numbers;
        for (int signal = 1; signal <= 64; ++signal) {
            sigset_t settable;
            ::sigemptyset(&settable);
            if ((mask & (std::uint64_t{1} << (signal - 1))) && ::sigaddset(&settable, signal) == 0)
                numbers += " " + std::to_string(signal);
        }
        return numbers;
    }
    return " unknown";
}

} // namespace

int main(int argc, char** argv) {
    std::string record = std::string(argc > 1 ? argv[1] : "") + "\n";
    record += ::getsid(0) == ::getpid() ? "session leader\n" : "session member\n";
    record += "blocked" + signals_in("SigBlk") + "\n";
    record += "ignored" + signals_in("SigIgn") + "\n";
    // The listing's own descriptor is left out.
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) return 1;
    const int own = ::dirfd(listing);
    std::vector<int> held;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != own) held.push_back(fd);
    }
    ::closedir(listing);
    for (int fd : held) {
        std::error_code error;
        const fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
        record += "fd " + std::to_string(fd) + " " + target.string() + "\n";
    }

    const char* records = std::getenv("OPENER_RECORDS");
    if (records == nullptr) return 1;
    const fs::path mine = fs::path(records) / std::to_string(::getpid());
    publish(mine, record);

    const char* hold = std::getenv("OPENER_HOLD");
    if (hold == nullptr) return 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool released = fs::exists(hold);
    while (!released && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        released = fs::exists(hold);
    }
    publish(mine.string() + ".end", released ? "released" : "not released");
    return 0;
}
