// MIDI over JACK, through JACK's own library.
//
// How JACK clients behave, and what follows for this backend:
// - A client's process thread that starts more than about a second after jack_activate makes
//   the activation fail; closing that client would free what the late thread then goes on to
//   use. So the result of every activation is checked, and a client that did not activate is
//   never closed: it is set aside for the rest of the run, and the open fails. The next open
//   makes a new client.
// - Closing a client cancels its process thread wherever its callback is. So the process
//   callback takes no lock and allocates nothing: it hands bytes over through lock-free rings,
//   wakes the connection's own threads with a semaphore post, and they do the rest.
// - A MIDI connection's input and output are two ports of one client, under the connection
//   name, and the client is closed when both are. Each client costs an open, an activation and a
//   close of a process cycle or so each, so the input's listing goes through the client that the
//   input then activates, and the output's listing and port use that running client; a listing
//   that no connection follows closes a client that never ran. The program thus leaves nothing
//   in the server's graph between connections or when it ends.
// - With the synth's client, ours forms a loop (the synth feeds our input, we feed its input),
//   so the server runs one of the two first in each cycle: what our output port carries reaches
//   the synth in the same cycle or in the next. A message therefore counts as delivered once our
//   next cycle begins.
// - A message that leaves an output port before the server has made its connection effective
//   is dropped by JACK, and so is one that reaches an input port before. An open therefore
//   returns once the connection is part of the graph that the process cycles use, and a send
//   returns once its message is delivered.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <type_traits>
#include <thread>

#include <semaphore.h>
#include <time.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include "byte_ring.h"
#include "drelko_core/log.h"
#include "midi_api.h"

namespace drelko_core::platform {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t INPUT_RING_BYTES = 1 << 16;
constexpr std::size_t OUTPUT_RING_BYTES = 1 << 16;
constexpr auto SEND_DEADLINE = 2s;    // for a message to be delivered
constexpr auto CONNECT_DEADLINE = 5s; // for a new connection to take effect
constexpr auto POLL_INTERVAL = 1ms;   // of a waiting open, and the longest wait of a send
constexpr auto DELIVERY_WAKEUP = 100ms; // the input thread looks at least this often

const std::shared_ptr<spdlog::logger>& logger() {
    static const auto log = drelko_core::log::get("drelko_core::platform::midi_ports");
    return log;
}

template <class T> std::span<const std::uint8_t> bytes_of(const T& value) {
    return {reinterpret_cast<const std::uint8_t*>(&value), sizeof value};
}
template <class T> std::span<std::uint8_t> bytes_of(T& value) {
    return {reinterpret_cast<std::uint8_t*>(&value), sizeof value};
}

MidiError other_error(std::string text) {
    return MidiError{MidiError::Kind::Other, std::move(text)};
}

std::string open_failure_text(jack_status_t status) {
    std::string text = "cannot open a JACK client: ";
    if ((status & JackServerFailed) != 0)
        text += "JACK server not running";
    else if ((status & JackVersionError) != 0)
        text += "the JACK server speaks another protocol version";
    else if ((status & JackShmFailure) != 0)
        text += "no access to the JACK server's shared memory";
    else
        text += "the JACK server refused it";
    return text + fmt::format(" (status {:#x})", static_cast<unsigned>(status));
}

// Opens a client without starting a server; logs why it could not.
std::expected<jack_client_t*, MidiError> open_client(const std::string& name) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (client != nullptr) return client;
    std::string text = open_failure_text(status);
    logger()->warn("{}", text);
    return std::unexpected(other_error(std::move(text)));
}

// Wakes a thread of ours from the process callback: a semaphore's post takes no lock and
// allocates nothing. A wait ends at a post or after `longest`.
class Wakeup {
  public:
    Wakeup() { sem_init(&semaphore_, 0, 0); }
    ~Wakeup() { sem_destroy(&semaphore_); }
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    void post() { sem_post(&semaphore_); }
    void wait(std::chrono::nanoseconds longest) {
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        const auto total = std::chrono::seconds(until.tv_sec) +
                           std::chrono::nanoseconds(until.tv_nsec) + longest;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(total);
        until.tv_sec = static_cast<time_t>(seconds.count());
        until.tv_nsec = static_cast<long>((total - seconds).count());
        while (sem_clockwait(&semaphore_, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
        }
    }

  private:
    sem_t semaphore_;
};

// What the process callback does for one port in each cycle, on the client's process thread.
class PortWork {
  public:
    virtual ~PortWork() = default;
    virtual void process(jack_client_t* client, jack_nframes_t frames) = 0;

    jack_port_t* port = nullptr; // set before the work is handed to the process callback
};

// An input port: the process callback copies every event, with its time, into a ring.
class InputWork : public PortWork {
  public:
    struct EventHeader {
        std::uint32_t size;
        jack_time_t time; // microseconds, JACK's clock
    };

    void process(jack_client_t* client, jack_nframes_t frames) override {
        void* buffer = jack_port_get_buffer(port, frames);
        const jack_nframes_t cycle_start = jack_last_frame_time(client);
        const std::uint32_t count = jack_midi_get_event_count(buffer);
        for (std::uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event{};
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
            const EventHeader header{static_cast<std::uint32_t>(event.size),
                                     jack_frames_to_time(client, cycle_start + event.time)};
            if (!ring.push(bytes_of(header), std::span<const std::uint8_t>(event.buffer, event.size)))
                lost.fetch_add(1);
        }
        if (count != 0) arrived.post();
    }

    ByteRing ring{INPUT_RING_BYTES};
    std::atomic<std::uint64_t> lost{0};
    Wakeup arrived;
};

// An output port: a send puts its message in a ring; the process callback writes whole
// messages into the port's buffer. A message counts as delivered once the next cycle of ours
// begins: by then every client that reads our port has run after it was written, whether the
// server runs such a client after ours in a cycle or, in a loop of connections, before ours.
class OutputWork : public PortWork {
  public:
    void process(jack_client_t*, jack_nframes_t frames) override {
        const std::uint64_t written = taken.load(std::memory_order_relaxed);
        if (delivered.load(std::memory_order_relaxed) != written) {
            delivered.store(written, std::memory_order_release);
            moved.post();
        }
        void* buffer = jack_port_get_buffer(port, frames);
        jack_midi_clear_buffer(buffer);
        std::uint32_t size = 0;
        while (ring.peek(bytes_of(size)) && ring.readable() >= sizeof size + size) {
            jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, size);
            if (event == nullptr) break; // the rest waits for the next cycle
            ring.drop(sizeof size);
            ring.pop(std::span(event, size));
            taken.fetch_add(1, std::memory_order_relaxed);
        }
    }

    // Sender: queues one message; false when it does not fit.
    bool queue(std::span<const std::uint8_t> message) {
        const auto size = static_cast<std::uint32_t>(message.size());
        return ring.push(bytes_of(size), message);
    }

    ByteRing ring{OUTPUT_RING_BYTES};
    std::atomic<std::uint64_t> taken{0};     // messages written into the port (process thread)
    std::atomic<std::uint64_t> delivered{0}; // of those, the ones a whole cycle has passed since
    Wakeup moved;
};

// The JACK client of one MIDI connection: its input and its output are two ports of one
// client. It is opened for a listing and lists the ports through itself; the input connection
// gives it its input port, activates it and connects it, and the output connection's listing
// and port then use the same running client. A client that no connection took is closed
// without ever having been activated, so its close has no process thread to cancel.
class ConnectionClient : public std::enable_shared_from_this<ConnectionClient> {
  public:
    // An open client, not yet activated, or why there is none.
    static std::expected<std::shared_ptr<ConnectionClient>, MidiError>
    open(const std::string& name) {
        auto handle = open_client(name);
        if (!handle) return std::unexpected(std::move(handle.error()));
        auto client = std::shared_ptr<ConnectionClient>(new ConnectionClient(*handle, name));
        jack_on_info_shutdown(*handle, &ConnectionClient::on_shutdown, client.get());
        return client;
    }

    // The server's ports of the given direction, in the server's order.
    MidiPortList list(unsigned long flags) const {
        MidiPortList listing;
        if (const char** names = jack_get_ports(handle_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
            for (const char** name = names; *name != nullptr; ++name) {
                listing.raw_index.push_back(static_cast<unsigned int>(listing.names.size()));
                listing.names.emplace_back(*name);
            }
            jack_free(names);
        }
        return listing;
    }

    // Gives the client a port with its work, activates the client if it does not run yet, and
    // connects the port to `other`. Returns the work, which lives as long as the client.
    template <class Work>
    std::expected<Work*, MidiError> add_port(std::string_view port_name,
                                             const std::string& other) {
        constexpr bool input = std::is_same_v<Work, InputWork>;
        auto& slot = input ? input_ : output_;
        if (slot.load() != nullptr)
            return std::unexpected(other_error("the JACK client has such a port already"));
        auto owned = std::make_unique<Work>();
        Work* const work = owned.get();
        work->port =
            jack_port_register(handle_, std::string(port_name).c_str(), JACK_DEFAULT_MIDI_TYPE,
                               input ? JackPortIsInput : JackPortIsOutput, 0);
        if (work->port == nullptr)
            return std::unexpected(other_error("cannot register a JACK MIDI port"));
        (input ? owned_input_ : owned_output_) = std::move(owned);
        slot.store(work); // from here on the process callback serves the port
        if (!active_) {
            if (jack_set_process_callback(handle_, &ConnectionClient::process, this) != 0)
                return std::unexpected(other_error("cannot set the JACK process callback"));
            if (jack_activate(handle_) != 0) {
                // Its thread may still start: the client and all it uses stay as they are.
                set_aside(shared_from_this());
                std::string text = "the JACK client \"" + name_ + "\" did not start";
                logger()->warn("{}", text);
                return std::unexpected(other_error(std::move(text)));
            }
            active_ = true;
        }
        const std::string own = jack_port_name(work->port);
        auto connected = input ? connect(other, own, work->port) : connect(own, other, work->port);
        if (!connected) return std::unexpected(std::move(connected.error()));
        return work;
    }

    ~ConnectionClient() {
        // Ends the process thread first; only then does the work go.
        jack_client_close(handle_);
    }

    const std::string& name() const { return name_; }
    bool running() const { return active_; }
    bool has_output() const { return output_.load() != nullptr; }
    bool shut_down() const { return shut_down_.load(); }

  private:
    ConnectionClient(jack_client_t* handle, std::string name)
        : handle_(handle), name_(std::move(name)) {}

    // Clients that did not activate: never closed, never freed, not even when the program ends.
    static void set_aside(std::shared_ptr<ConnectionClient> client) {
        static auto* const kept = new std::vector<std::shared_ptr<ConnectionClient>>;
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        kept->push_back(std::move(client));
    }

    static int process(jack_nframes_t frames, void* self) {
        auto* client = static_cast<ConnectionClient*>(self);
        if (PortWork* work = client->input_.load(std::memory_order_acquire))
            work->process(client->handle_, frames);
        if (PortWork* work = client->output_.load(std::memory_order_acquire))
            work->process(client->handle_, frames);
        return 0;
    }

    static void on_shutdown(jack_status_t, const char*, void* self) {
        static_cast<ConnectionClient*>(self)->shut_down_.store(true);
    }

    // Connects and waits until the connection is part of the graph that the cycles use.
    std::expected<void, MidiError> connect(const std::string& source,
                                           const std::string& destination, jack_port_t* own) {
        const int result = jack_connect(handle_, source.c_str(), destination.c_str());
        if (result != 0 && result != EEXIST) {
            const std::string& other = source == jack_port_name(own) ? destination : source;
            if (jack_port_by_name(handle_, other.c_str()) == nullptr)
                return std::unexpected(
                    MidiError{MidiError::Kind::InvalidPort, "invalid port: " + other});
            return std::unexpected(other_error(fmt::format(
                "cannot connect {} to {} (JACK error {})", source, destination, result)));
        }
        // Outside the process thread, this count waits for a graph change under way.
        const auto give_up = std::chrono::steady_clock::now() + CONNECT_DEADLINE;
        while (jack_port_connected(own) <= 0) {
            if (shut_down()) return std::unexpected(other_error("the JACK server has shut down"));
            if (std::chrono::steady_clock::now() > give_up)
                return std::unexpected(other_error(fmt::format(
                    "the connection of {} to {} did not take effect", source, destination)));
            std::this_thread::sleep_for(POLL_INTERVAL);
        }
        return {};
    }

    jack_client_t* const handle_;
    const std::string name_; // as asked for; the server may have added a number
    bool active_ = false;    // changed only by the connection that activates the client
    std::atomic<PortWork*> input_{nullptr};
    std::atomic<PortWork*> output_{nullptr};
    std::unique_ptr<PortWork> owned_input_;
    std::unique_ptr<PortWork> owned_output_;
    std::atomic<bool> shut_down_{false};
};

// What a JACK listing leaves for the open that follows: the client it listed through. A
// listing through the client of an input connection that runs holds it weakly, so that closing
// that input still closes its client.
class JackListing : public MidiListingSession {
  public:
    std::shared_ptr<ConnectionClient> own;
    std::weak_ptr<ConnectionClient> running;
};

// Takes the input's events from the ring on a thread of its own, puts SysEx messages that JACK
// split together again and calls the callback.
class JackInputConnection : public MidiInputConnection {
  public:
    JackInputConnection(std::shared_ptr<ConnectionClient> client, InputWork& work,
                        MidiInputCallback callback)
        : client_(std::move(client)), work_(work), callback_(std::move(callback)),
          opened_at_(jack_get_time()),
          thread_([this] { deliver(); }) {}

    ~JackInputConnection() override {
        // No call after this returns; the client (and with it the ring) goes after the thread,
        // once the output connection has let it go too.
        stop_.store(true);
        work_.arrived.post();
        thread_.join();
        client_.reset();
    }

  private:
    void deliver() {
        std::vector<std::uint8_t> event;
        std::uint64_t lost_reported = 0;
        while (!stop_.load()) {
            InputWork::EventHeader header{};
            if (!work_.ring.pop(bytes_of(header))) {
                const std::uint64_t lost = work_.lost.load();
                if (lost != lost_reported) {
                    logger()->warn("MIDI input: {} messages lost, the input buffer was full",
                                   lost - lost_reported);
                    lost_reported = lost;
                }
                work_.arrived.wait(DELIVERY_WAKEUP);
                continue;
            }
            event.resize(header.size);
            work_.ring.pop(event); // pushed together with its header
            take(header.time, event);
        }
    }

    // Puts a SysEx message that came in several events together; other messages pass as they
    // are (real-time bytes also in the middle of a SysEx message). Every message that arrives
    // is delivered, but no fragment of one: a SysEx message that a status byte or a new SysEx
    // message cuts off is not delivered, and what comes of it after the cut (data bytes, its
    // F7) is no message and is dropped. Both are logged.
    void take(jack_time_t time, const std::vector<std::uint8_t>& event) {
        const std::uint8_t first = event.front();
        if (first >= 0xF8) return call(time, event);
        if (first < 0x80 || first == 0xF7) {
            if (sysex_.empty()) {
                logger()->warn("MIDI input: {} bytes that belong to no message were dropped",
                               event.size());
                return;
            }
            sysex_.insert(sysex_.end(), event.begin(), event.end());
        } else {
            if (!sysex_.empty()) {
                logger()->warn("MIDI input: a SysEx message of {} bytes was cut off",
                               sysex_.size());
                sysex_.clear();
            }
            if (first != 0xF0) return call(time, event);
            sysex_ = event;
            sysex_time_ = time;
        }
        if (sysex_.back() == 0xF7) {
            call(sysex_time_, sysex_);
            sysex_.clear();
        }
    }

    void call(jack_time_t time, const std::vector<std::uint8_t>& message) {
        if (!callback_) return;
        const std::uint64_t stamp = time > opened_at_ ? time - opened_at_ : 0;
        callback_(stamp, std::span<const std::uint8_t>(message));
    }

    std::shared_ptr<ConnectionClient> client_;
    InputWork& work_;
    MidiInputCallback callback_;
    const jack_time_t opened_at_;
    std::vector<std::uint8_t> sysex_; // a SysEx message still waiting for its end
    jack_time_t sysex_time_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_; // last: starts once everything above is there
};

class JackOutputConnection : public MidiOutputConnection {
  public:
    JackOutputConnection(std::shared_ptr<ConnectionClient> client, OutputWork& work)
        : client_(std::move(client)), work_(work) {}

    std::expected<void, MidiError> send(std::span<const std::uint8_t> message) override {
        auto sent = send_one(message);
        if (!sent) logger()->warn("JACK MIDI send: {}", sent.error().text);
        return sent;
    }

  private:
    std::expected<void, MidiError> send_one(std::span<const std::uint8_t> message) {
        std::lock_guard lock(send_mutex_);
        if (message.empty()) return std::unexpected(other_error("an empty message"));
        if (client_->shut_down())
            return std::unexpected(other_error("the JACK server has shut down"));
        if (!work_.queue(message))
            return std::unexpected(other_error(fmt::format(
                "a message of {} bytes does not fit the output buffer", message.size())));
        ++queued_;
        const auto give_up = std::chrono::steady_clock::now() + SEND_DEADLINE;
        while (work_.delivered.load(std::memory_order_acquire) < queued_) {
            if (client_->shut_down())
                return std::unexpected(other_error("the JACK server has shut down"));
            if (std::chrono::steady_clock::now() > give_up)
                return std::unexpected(other_error(
                    "the message was not sent: no JACK process cycle took it in time"));
            work_.moved.wait(POLL_INTERVAL);
        }
        return {};
    }

    std::shared_ptr<ConnectionClient> client_;
    OutputWork& work_;
    std::mutex send_mutex_; // one sender at a time: the ring has one writer
    std::uint64_t queued_ = 0;
};

// The client of the input connection opened last on each thread: the output connection that
// follows it there lists through it and adds its port to it.
thread_local std::weak_ptr<ConnectionClient> last_input_client;

// A listing of inputs opens the client of the connection that may follow; a listing of outputs
// goes through the client of the input opened last on the thread, where that still runs. A
// listing that no connection took is closed by the facility.
class JackMidiApi : public MidiApi {
  public:
    std::optional<MidiPortList> list_inputs(std::string_view client_name) override {
        return list_through_new(client_name, JackPortIsOutput);
    }

    std::optional<MidiPortList> list_outputs(std::string_view client_name) override {
        if (auto running = last_input_client.lock();
            running != nullptr && fits(*running, client_name, false)) {
            MidiPortList listing = running->list(JackPortIsInput);
            auto session = std::make_unique<JackListing>();
            session->running = running;
            listing.session = std::move(session);
            return listing;
        }
        return list_through_new(client_name, JackPortIsInput);
    }

    std::expected<std::unique_ptr<MidiInputConnection>, MidiError>
    open_input(unsigned int, const std::string& name, std::string_view client_name,
               MidiInputCallback callback, std::unique_ptr<MidiListingSession> session) override {
        auto client = client_for(std::move(session), client_name, true);
        if (!client) return std::unexpected(std::move(client.error()));
        // Events that come before the input thread runs wait in the ring.
        auto work = (*client)->add_port<InputWork>(OWN_INPUT_PORT, name);
        if (!work) return std::unexpected(std::move(work.error()));
        last_input_client = *client;
        return std::make_unique<JackInputConnection>(std::move(*client), **work,
                                                     std::move(callback));
    }

    std::expected<std::unique_ptr<MidiOutputConnection>, MidiError>
    open_output(unsigned int, const std::string& name, std::string_view client_name,
                std::unique_ptr<MidiListingSession> session) override {
        auto client = client_for(std::move(session), client_name, false);
        if (!client) return std::unexpected(std::move(client.error()));
        auto work = (*client)->add_port<OutputWork>(OWN_OUTPUT_PORT, name);
        if (!work) return std::unexpected(std::move(work.error()));
        return std::make_unique<JackOutputConnection>(std::move(*client), **work);
    }

  private:
    // Whether a connection of the given direction can use `client`.
    static bool fits(const ConnectionClient& client, std::string_view client_name, bool input) {
        return client.name() == client_name && !client.shut_down() &&
               (input ? !client.running() : !client.has_output());
    }

    static std::optional<MidiPortList> list_through_new(std::string_view client_name,
                                                        unsigned long flags) {
        auto client = ConnectionClient::open(std::string(client_name));
        if (!client) return std::nullopt;
        MidiPortList listing = (*client)->list(flags);
        auto session = std::make_unique<JackListing>();
        session->own = std::move(*client);
        listing.session = std::move(session);
        return listing;
    }

    // The client that the listing left, or a new one where it left none that fits.
    static std::expected<std::shared_ptr<ConnectionClient>, MidiError>
    client_for(std::unique_ptr<MidiListingSession> session, std::string_view client_name,
               bool input) {
        std::shared_ptr<ConnectionClient> client;
        if (auto* listed = dynamic_cast<JackListing*>(session.get()))
            client = listed->own != nullptr ? listed->own : listed->running.lock();
        session.reset();
        if (client != nullptr && fits(*client, client_name, input)) return client;
        client.reset();
        return ConnectionClient::open(std::string(client_name));
    }
};

} // namespace

std::unique_ptr<MidiApi> jack_midi_api() {
    return std::make_unique<JackMidiApi>();
}

} // namespace drelko_core::platform
