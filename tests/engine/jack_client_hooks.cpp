// Loaded with LD_PRELOAD into a test, between the test and libjack (and the C library):
// - Once armed (jack_hooks_delay_next_thread), the thread that the next jack_activate starts
//   begins its work a while after JACK has stopped waiting for it, as on a machine too busy to
//   start it in time: the activation then fails, and the thread still starts later, on whatever
//   became of its client.
// - Once armed (jack_hooks_hold_next_event), the next MIDI event of a given size that a process
//   callback reserves in a port buffer is held there until jack_hooks_release: the cycle that
//   takes a message from a sender stops before the message is taken. From there,
//   jack_hooks_release_and_hold_next_cycle lets that cycle go on and holds the next cycle of the
//   same client before its callback begins.
// - Every process callback runs watched: each lock it takes and each allocation or release of
//   memory it makes is counted (jack_hooks_counts). Closing a client cancels its process thread
//   wherever the callback is, so a callback must do neither.
#include <dlfcn.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <new>

namespace {

constexpr long DELAY_MS = 2000; // JACK waits about one second for the thread

std::atomic<bool> armed{false};
std::atomic<bool> late_thread_started{false};
thread_local bool in_activate = false;
// Read inside the allocator: must not need an allocation itself.
__attribute__((tls_model("initial-exec"))) thread_local bool in_callback = false;

std::atomic<unsigned long> callbacks_run{0};
std::atomic<unsigned long> locks_taken{0};
std::atomic<unsigned long> memory_calls{0};

template <class F> F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Allocations made while the real allocator is still being looked up come from here.
alignas(std::max_align_t) unsigned char bootstrap[1 << 14];
std::size_t bootstrap_used = 0;
bool resolving = false;

void* from_bootstrap(std::size_t size) {
    const std::size_t at = (bootstrap_used + alignof(std::max_align_t) - 1) &
                           ~(alignof(std::max_align_t) - 1);
    if (at + size > sizeof bootstrap) return nullptr;
    bootstrap_used = at + size;
    return bootstrap + at;
}
bool is_bootstrap(void* pointer) {
    auto* byte = static_cast<unsigned char*>(pointer);
    return byte >= bootstrap && byte < bootstrap + sizeof bootstrap;
}

void* (*real_malloc)(std::size_t) = nullptr;
void* (*real_calloc)(std::size_t, std::size_t) = nullptr;
void* (*real_realloc)(void*, std::size_t) = nullptr;
void (*real_free)(void*) = nullptr;

// Looks up the allocator below this library; false while that is under way (the lookup itself
// allocates and releases memory).
bool resolve_allocator() {
    if (resolving) return false;
    resolving = true;
    auto* found_malloc = next<void* (*)(std::size_t)>("malloc");
    auto* found_calloc = next<void* (*)(std::size_t, std::size_t)>("calloc");
    auto* found_realloc = next<void* (*)(void*, std::size_t)>("realloc");
    auto* found_free = next<void (*)(void*)>("free");
    real_malloc = found_malloc;
    real_calloc = found_calloc;
    real_realloc = found_realloc;
    real_free = found_free;
    resolving = false;
    return true;
}

void count_memory_call() {
    if (in_callback) memory_calls.fetch_add(1, std::memory_order_relaxed);
}

// Looked up when the library is loaded: inside a process callback, the lookup would lock.
const auto real_event_reserve = next<jack_midi_data_t* (*)(void*, jack_nframes_t, std::size_t)>(
    "jack_midi_event_reserve");
std::atomic<std::size_t> hold_size{0}; // of the event to hold; 0: none
std::atomic<unsigned> holds_begun{0};
std::atomic<unsigned> releases{0}; // a hold lasts until this moves on from the hold's gate
std::atomic<unsigned> event_hold_gate{0};
std::atomic<unsigned> cycle_hold_gate{0};
std::atomic<bool> cycle_hold_armed{false};
std::atomic<const void*> held_callback{nullptr}; // whose event was held
// The watched callback running on this thread, if any (read inside callbacks: no allocation).
__attribute__((tls_model("initial-exec"))) thread_local const void* running_callback = nullptr;

// Inside a process callback: waits until `releases` moves on from `gate`.
void hold_while(unsigned gate) {
    holds_begun.fetch_add(1);
    while (releases.load() == gate) {
        timespec pause{0, 1000000L};
        nanosleep(&pause, nullptr);
    }
}

struct Start {
    void* (*routine)(void*);
    void* argument;
};

void* start_late(void* start) {
    const Start what = *static_cast<Start*>(start);
    delete static_cast<Start*>(start);
    timespec delay{DELAY_MS / 1000, (DELAY_MS % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0) {
    }
    late_thread_started.store(true);
    return what.routine(what.argument);
}

// The callbacks that clients set, each run through `watched`.
struct Watched {
    JackProcessCallback callback;
    void* argument;
};
Watched watched_callbacks[4096];
std::atomic<std::size_t> watched_count{0};

int watched(jack_nframes_t frames, void* entry) {
    auto* what = static_cast<Watched*>(entry);
    callbacks_run.fetch_add(1, std::memory_order_relaxed);
    if (entry == held_callback.load() && cycle_hold_armed.exchange(false))
        hold_while(cycle_hold_gate.load());
    running_callback = entry;
    in_callback = true;
    const int result = what->callback(frames, what->argument);
    in_callback = false;
    return result;
}

} // namespace

extern "C" {

void jack_hooks_delay_next_thread() {
    armed.store(true);
}

// Whether the delayed thread has begun its work.
bool jack_hooks_late_thread_started() {
    return late_thread_started.load();
}

// Callbacks run so far, and the locks and memory calls made inside them.
void jack_hooks_counts(unsigned long* callbacks, unsigned long* locks, unsigned long* memory) {
    *callbacks = callbacks_run.load();
    *locks = locks_taken.load();
    *memory = memory_calls.load();
}

// Holds the next event of `size` bytes that a process callback reserves, until released.
void jack_hooks_hold_next_event(std::size_t size) {
    event_hold_gate.store(releases.load());
    hold_size.store(size);
}

// How many holds have begun so far (a hold lasts until released).
unsigned jack_hooks_holds_begun() {
    return holds_begun.load();
}

// Lets a held callback go on; no later event is held.
void jack_hooks_release() {
    hold_size.store(0);
    cycle_hold_armed.store(false);
    releases.fetch_add(1);
}

// Lets the held event go on and holds the next cycle of its client, until released.
void jack_hooks_release_and_hold_next_cycle() {
    cycle_hold_gate.store(releases.load() + 1);
    cycle_hold_armed.store(true);
    releases.fetch_add(1);
}

jack_midi_data_t* jack_midi_event_reserve(void* buffer, jack_nframes_t time, std::size_t size) {
    std::size_t armed = size;
    if (size != 0 && hold_size.compare_exchange_strong(armed, 0)) {
        held_callback.store(running_callback);
        hold_while(event_hold_gate.load());
    }
    return real_event_reserve(buffer, time, size);
}

int jack_activate(jack_client_t* client) {
    static const auto real = next<int (*)(jack_client_t*)>("jack_activate");
    in_activate = true;
    const int result = real(client);
    in_activate = false;
    return result;
}

int jack_set_process_callback(jack_client_t* client, JackProcessCallback callback,
                              void* argument) {
    static const auto real = next<int (*)(jack_client_t*, JackProcessCallback, void*)>(
        "jack_set_process_callback");
    const std::size_t slot = watched_count.fetch_add(1);
    if (slot >= std::size(watched_callbacks)) return real(client, callback, argument);
    watched_callbacks[slot] = {callback, argument};
    return real(client, &watched, &watched_callbacks[slot]);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                   void* argument) {
    static const auto real =
        next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>(
            "pthread_create");
    if (in_activate && armed.exchange(false))
        return real(thread, attributes, &start_late, new Start{routine, argument});
    return real(thread, attributes, routine, argument);
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    static const auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    if (in_callback) locks_taken.fetch_add(1, std::memory_order_relaxed);
    return real(mutex);
}

void* malloc(std::size_t size) {
    if (real_malloc == nullptr && !resolve_allocator()) return from_bootstrap(size);
    count_memory_call();
    return real_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    // Bootstrap storage is static, and so zeroed.
    if (real_calloc == nullptr && !resolve_allocator()) return from_bootstrap(count * size);
    count_memory_call();
    return real_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
    if (real_realloc == nullptr && !resolve_allocator()) return from_bootstrap(size);
    count_memory_call();
    return real_realloc(pointer, size);
}

void free(void* pointer) {
    if (pointer == nullptr || is_bootstrap(pointer)) return;
    if (real_free == nullptr && !resolve_allocator()) return; // only while looking it up
    count_memory_call();
    real_free(pointer);
}

} // extern "C"

// Where the C++ allocator does not go through malloc (a sanitizer's own), it is watched itself.
void* operator new(std::size_t size) {
    static const auto real = next<void* (*)(std::size_t)>("_Znwm");
    count_memory_call();
    return real(size);
}
void* operator new[](std::size_t size) {
    static const auto real = next<void* (*)(std::size_t)>("_Znam");
    count_memory_call();
    return real(size);
}
void operator delete(void* pointer) noexcept {
    static const auto real = next<void (*)(void*)>("_ZdlPv");
    count_memory_call();
    real(pointer);
}
void operator delete(void* pointer, std::size_t size) noexcept {
    static const auto real = next<void (*)(void*, std::size_t)>("_ZdlPvm");
    count_memory_call();
    real(pointer, size);
}
void operator delete[](void* pointer) noexcept {
    static const auto real = next<void (*)(void*)>("_ZdaPv");
    count_memory_call();
    real(pointer);
}
void operator delete[](void* pointer, std::size_t size) noexcept {
    static const auto real = next<void (*)(void*, std::size_t)>("_ZdaPvm");
    count_memory_call();
    real(pointer, size);
}
