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
// - Each connection is a client of its own with one port, under the connection name, so that
//   the synth's client and ours never feed each other (JACK runs two such clients in no fixed
//   order, and a message could then leave our port after the synth's cycle had read it). The
//   client is closed when the connection closes, so that the program leaves nothing in the
//   server's graph between connections or when it ends.
// - A message that leaves an output port before the server has made its connection effective
//   is dropped by JACK, and so is one that reaches an input port before. An open therefore
//   returns once the connection is part of the graph that the process cycles use, and a send
//   returns once a cycle has taken its message.
// - Each JACK client costs an open and a close of tens of milliseconds, so a connection lists the
//   ports through its own client before it activates it: a connection is one client, and a
//   listing that no connection follows closes a client that never ran.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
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
constexpr auto SEND_DEADLINE = 2s;    // for a process cycle to take a message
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

// Clients that did not activate: never closed, never freed, not even when the program ends.
void set_aside(jack_client_t* client, void* callback_state) {
    static auto* const kept = new std::vector<std::pair<jack_client_t*, void*>>;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    kept->emplace_back(client, callback_state);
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

// What one connection's process callback does in each cycle, on the client's process thread.
class PortWork {
  public:
    virtual ~PortWork() = default;
    virtual void process(jack_client_t* client, jack_port_t* port, jack_nframes_t frames) = 0;
};

// An input port: the process callback copies every event, with its time, into a ring.
class InputWork : public PortWork {
  public:
    struct EventHeader {
        std::uint32_t size;
        jack_time_t time; // microseconds, JACK's clock
    };

    void process(jack_client_t* client, jack_port_t* port, jack_nframes_t frames) override {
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
// messages into the port's buffer.
class OutputWork : public PortWork {
  public:
    void process(jack_client_t*, jack_port_t* port, jack_nframes_t frames) override {
        void* buffer = jack_port_get_buffer(port, frames);
        jack_midi_clear_buffer(buffer);
        std::uint32_t size = 0;
        while (ring.peek(bytes_of(size)) && ring.readable() >= sizeof size + size) {
            jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, size);
            if (event == nullptr) break; // the rest waits for the next cycle
            ring.drop(sizeof size);
            ring.pop(std::span(event, size));
            taken.fetch_add(1);
            took.post();
        }
    }

    // Sender: queues one message; false when it does not fit.
    bool queue(std::span<const std::uint8_t> message) {
        const auto size = static_cast<std::uint32_t>(message.size());
        return ring.push(bytes_of(size), message);
    }

    ByteRing ring{OUTPUT_RING_BYTES};
    std::atomic<std::uint64_t> taken{0};
    Wakeup took;
};

// One connection's client. It is opened for a listing and lists the ports through itself; the
// connection then gives it its one port and the work of its process callback, activates it and
// connects it. A client that no connection took is closed without ever having been activated,
// so its close has no process thread to cancel.
class ConnectionClient : public MidiListingSession {
  public:
    // An open client, not yet activated, or why there is none.
    static std::expected<std::unique_ptr<ConnectionClient>, MidiError>
    open(const std::string& name) {
        auto handle = open_client(name);
        if (!handle) return std::unexpected(std::move(handle.error()));
        auto client = std::unique_ptr<ConnectionClient>(new ConnectionClient(*handle, name));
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

    // Registers the client's port, activates the client and connects it to `other`: the running
    // client, or why there is none.
    static std::expected<std::unique_ptr<ConnectionClient>, MidiError>
    start(std::unique_ptr<ConnectionClient> client, std::string_view port_name, bool input,
          std::unique_ptr<PortWork> work, const std::string& other) {
        jack_client_t* const handle = client->handle_;
        client->work_ = std::move(work);
        client->port_ =
            jack_port_register(handle, std::string(port_name).c_str(), JACK_DEFAULT_MIDI_TYPE,
                               input ? JackPortIsInput : JackPortIsOutput, 0);
        if (client->port_ == nullptr)
            return std::unexpected(other_error("cannot register a JACK MIDI port"));
        if (jack_set_process_callback(handle, &ConnectionClient::process, client.get()) != 0)
            return std::unexpected(other_error("cannot set the JACK process callback"));
        if (jack_activate(handle) != 0) {
            // Its thread may still start: the client and all it uses stay as they are.
            client->handle_ = nullptr;
            std::string text = "the JACK client \"" + client->name_ + "\" did not start";
            set_aside(handle, client.release());
            logger()->warn("{}", text);
            return std::unexpected(other_error(std::move(text)));
        }
        const std::string own = jack_port_name(client->port_);
        auto connected = input ? client->connect(other, own) : client->connect(own, other);
        if (!connected) return std::unexpected(std::move(connected.error()));
        return client;
    }

    ~ConnectionClient() override {
        // Ends the process thread first; only then does the work go.
        if (handle_ != nullptr) jack_client_close(handle_);
    }

    const std::string& name() const { return name_; }
    bool shut_down() const { return shut_down_.load(); }
    PortWork& work() { return *work_; }

  private:
    ConnectionClient(jack_client_t* handle, std::string name)
        : handle_(handle), name_(std::move(name)) {}

    static int process(jack_nframes_t frames, void* self) {
        auto* client = static_cast<ConnectionClient*>(self);
        client->work_->process(client->handle_, client->port_, frames);
        return 0;
    }

    static void on_shutdown(jack_status_t, const char*, void* self) {
        static_cast<ConnectionClient*>(self)->shut_down_.store(true);
    }

    // Connects and waits until the connection is part of the graph that the cycles use.
    std::expected<void, MidiError> connect(const std::string& source,
                                           const std::string& destination) {
        const int result = jack_connect(handle_, source.c_str(), destination.c_str());
        if (result != 0 && result != EEXIST) {
            const std::string& other = source == jack_port_name(port_) ? destination : source;
            if (jack_port_by_name(handle_, other.c_str()) == nullptr)
                return std::unexpected(
                    MidiError{MidiError::Kind::InvalidPort, "invalid port: " + other});
            return std::unexpected(other_error(fmt::format(
                "cannot connect {} to {} (JACK error {})", source, destination, result)));
        }
        // Outside the process thread, this count waits for a graph change under way.
        const auto give_up = std::chrono::steady_clock::now() + CONNECT_DEADLINE;
        while (jack_port_connected(port_) <= 0) {
            if (shut_down()) return std::unexpected(other_error("the JACK server has shut down"));
            if (std::chrono::steady_clock::now() > give_up)
                return std::unexpected(other_error(fmt::format(
                    "the connection of {} to {} did not take effect", source, destination)));
            std::this_thread::sleep_for(POLL_INTERVAL);
        }
        return {};
    }

    jack_client_t* handle_;
    const std::string name_; // as asked for; the server may have added a number
    jack_port_t* port_ = nullptr;
    std::unique_ptr<PortWork> work_;
    std::atomic<bool> shut_down_{false};
};

// Takes the input's events from the ring on a thread of its own, puts SysEx messages that JACK
// split together again and calls the callback.
class JackInputConnection : public MidiInputConnection {
  public:
    JackInputConnection(std::unique_ptr<ConnectionClient> client, MidiInputCallback callback)
        : client_(std::move(client)), work_(static_cast<InputWork&>(client_->work())),
          callback_(std::move(callback)), opened_at_(jack_get_time()),
          thread_([this] { deliver(); }) {}

    ~JackInputConnection() override {
        // No call after this returns; the client (and with it the ring) goes after the thread.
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
    // are (real-time bytes also in the middle of a SysEx message).
    void take(jack_time_t time, const std::vector<std::uint8_t>& event) {
        const std::uint8_t first = event.front();
        if (first >= 0xF8) return call(time, event);
        if (first == 0xF0) {
            sysex_ = event;
            sysex_time_ = time;
        } else if (!sysex_.empty() && (first < 0x80 || first == 0xF7)) {
            sysex_.insert(sysex_.end(), event.begin(), event.end());
        } else {
            if (!sysex_.empty())
                logger()->warn("MIDI input: a SysEx message of {} bytes was cut off",
                               sysex_.size());
            sysex_.clear();
            return call(time, event);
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

    std::unique_ptr<ConnectionClient> client_;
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
    explicit JackOutputConnection(std::unique_ptr<ConnectionClient> client)
        : client_(std::move(client)), work_(static_cast<OutputWork&>(client_->work())) {}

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
        while (work_.taken.load() < queued_) {
            if (client_->shut_down())
                return std::unexpected(other_error("the JACK server has shut down"));
            if (std::chrono::steady_clock::now() > give_up)
                return std::unexpected(other_error(
                    "the message was not sent: no JACK process cycle took it in time"));
            work_.took.wait(POLL_INTERVAL);
        }
        return {};
    }

    std::unique_ptr<ConnectionClient> client_;
    OutputWork& work_;
    std::mutex send_mutex_; // one sender at a time: the ring has one writer
    std::uint64_t queued_ = 0;
};

// Each listing opens the client of the connection that may follow: that connection opens
// through it, and a listing that no connection took is closed by the facility.
class JackMidiApi : public MidiApi {
  public:
    std::optional<MidiPortList> list_inputs(std::string_view client_name) override {
        return list(client_name, JackPortIsOutput);
    }
    std::optional<MidiPortList> list_outputs(std::string_view client_name) override {
        return list(client_name, JackPortIsInput);
    }

    std::expected<std::unique_ptr<MidiInputConnection>, MidiError>
    open_input(unsigned int, const std::string& name, std::string_view client_name,
               MidiInputCallback callback, std::unique_ptr<MidiListingSession> session) override {
        // Events that come before the input thread runs wait in the ring.
        auto client = start(std::move(session), client_name, OWN_INPUT_PORT, true,
                            std::make_unique<InputWork>(), name);
        if (!client) return std::unexpected(std::move(client.error()));
        return std::make_unique<JackInputConnection>(std::move(*client), std::move(callback));
    }

    std::expected<std::unique_ptr<MidiOutputConnection>, MidiError>
    open_output(unsigned int, const std::string& name, std::string_view client_name,
                std::unique_ptr<MidiListingSession> session) override {
        auto client = start(std::move(session), client_name, OWN_OUTPUT_PORT, false,
                            std::make_unique<OutputWork>(), name);
        if (!client) return std::unexpected(std::move(client.error()));
        return std::make_unique<JackOutputConnection>(std::move(*client));
    }

  private:
    static std::optional<MidiPortList> list(std::string_view client_name, unsigned long flags) {
        auto client = ConnectionClient::open(std::string(client_name));
        if (!client) return std::nullopt;
        MidiPortList listing = (*client)->list(flags);
        listing.session = std::move(*client);
        return listing;
    }

    // Starts the client that the listing opened, or a new one where it left none under this
    // name or its server has gone since.
    static std::expected<std::unique_ptr<ConnectionClient>, MidiError>
    start(std::unique_ptr<MidiListingSession> session, std::string_view client_name,
          std::string_view port_name, bool input, std::unique_ptr<PortWork> work,
          const std::string& other) {
        std::unique_ptr<ConnectionClient> client;
        if (auto* listed = dynamic_cast<ConnectionClient*>(session.get())) {
            session.release();
            client.reset(listed);
        }
        if (client == nullptr || client->name() != client_name || client->shut_down()) {
            client.reset();
            auto opened = ConnectionClient::open(std::string(client_name));
            if (!opened) return std::unexpected(std::move(opened.error()));
            client = std::move(*opened);
        }
        return ConnectionClient::start(std::move(client), port_name, input, std::move(work),
                                       other);
    }
};

} // namespace

std::unique_ptr<MidiApi> jack_midi_api() {
    return std::make_unique<JackMidiApi>();
}

} // namespace drelko_core::platform
