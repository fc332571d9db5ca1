// Linked into the JACK tests when they are built with ThreadSanitizer.
//
// In a test, the simulated synth's JACK client and the program's run in one process. The server
// has the clients' process callbacks take turns, through futexes in its shared memory, which the
// sanitizer does not see: the output port buffer that one callback fills and the next one reads
// would look like a race. Each process callback therefore runs here between an acquire and a
// release of one token, which tells the sanitizer what the server guarantees: callbacks do not
// overlap, and each sees what the ones before it did. What the callbacks share with the other
// threads of their own client (the rings) is checked as usual.
#include <dlfcn.h>
#include <jack/jack.h>
#include <sanitizer/tsan_interface.h>

#include <atomic>
#include <cstddef>
#include <iterator>

namespace {

struct Ordered {
    JackProcessCallback callback;
    void* argument;
};
Ordered ordered_callbacks[4096];
std::atomic<std::size_t> ordered_count{0};
char turn_token;

int in_turn(jack_nframes_t frames, void* entry) {
    auto* what = static_cast<Ordered*>(entry);
    __tsan_acquire(&turn_token);
    const int result = what->callback(frames, what->argument);
    __tsan_release(&turn_token);
    return result;
}

} // namespace

extern "C" int jack_set_process_callback(jack_client_t* client, JackProcessCallback callback,
                                         void* argument) {
    static const auto real = reinterpret_cast<int (*)(jack_client_t*, JackProcessCallback, void*)>(
        dlsym(RTLD_NEXT, "jack_set_process_callback"));
    const std::size_t slot = ordered_count.fetch_add(1);
    if (slot >= std::size(ordered_callbacks)) return real(client, callback, argument);
    ordered_callbacks[slot] = {callback, argument};
    return real(client, &in_turn, &ordered_callbacks[slot]);
}
