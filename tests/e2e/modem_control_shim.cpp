// Loaded with LD_PRELOAD into the program under test. A pseudo-terminal has no modem-control
// lines, so the kernel refuses TIOCMGET/TIOCMSET/TIOCMBIS/TIOCMBIC on it; a USB CDC serial port
// accepts them. On a pseudo-terminal slave this library keeps the lines itself and answers as
// the synth's port would; every other call goes to the C library unchanged.
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#include <atomic>
#include <cstdarg>

namespace {

using IoctlFunction = int (*)(int, unsigned long, ...);

IoctlFunction next_ioctl() {
    static const auto next = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    return next;
}

// UNIX 98 pseudo-terminal slaves have the major numbers 136 to 143.
bool is_pty_slave(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
    const unsigned major_number = major(status.st_rdev);
    return major_number >= 136 && major_number <= 143;
}

// The lines the device drives are always up; DTR and RTS are the host's to set.
constexpr int DEVICE_LINES = TIOCM_DSR | TIOCM_CTS | TIOCM_CD;
std::atomic<int> host_lines{0};

int modem_control(unsigned long request, int* bits) {
    if (bits == nullptr) return -1;
    const int host_mask = TIOCM_DTR | TIOCM_RTS;
    switch (request) {
    case TIOCMGET:
        *bits = host_lines.load() | DEVICE_LINES;
        return 0;
    case TIOCMSET:
        host_lines.store(*bits & host_mask);
        return 0;
    case TIOCMBIS:
        host_lines.fetch_or(*bits & host_mask);
        return 0;
    case TIOCMBIC:
        host_lines.fetch_and(~(*bits & host_mask));
        return 0;
    default:
        return -1;
    }
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);

    const bool modem_request =
        request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
    if (modem_request && is_pty_slave(fd))
        return modem_control(request, static_cast<int*>(argument));
    return next_ioctl()(fd, request, argument);
}
