// MIDI systems through RtMidi: the ALSA sequencer on Linux, WinMM on Windows.
//
// - RtMidi's own messages go to the log: through its error callback once an object exists, and
//   taken from std::cerr while one is being made (its constructors print there).
// - RtMidi's JACK backend is not used: it cannot tell when a JACK client failed to start, and
//   then frees what the client's late thread goes on to use. JACK has a backend of its own.
#include <chrono>
#include <iostream>
#include <mutex>
#include <sstream>

#include <rtmidi/RtMidi.h>

#include "drelko_core/log.h"
#include "midi_api.h"

namespace drelko_core::platform {
namespace {

// The name of the client through which the ports are listed.
constexpr const char* LISTING_CLIENT = "tessaloop port list";

const std::shared_ptr<spdlog::logger>& logger() {
    static const auto log = drelko_core::log::get("drelko_core::platform::midi_ports");
    return log;
}

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \n\r\t");
    const auto last = text.find_last_not_of(" \n\r\t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

void log_rtmidi_message(RtMidiError::Type type, const std::string& text) {
    const auto level = type == RtMidiError::WARNING         ? spdlog::level::warn
                       : type == RtMidiError::DEBUG_WARNING ? spdlog::level::debug
                                                            : spdlog::level::err;
    logger()->log(level, "{}", trimmed(text));
}

// What RtMidi reported through the error callback of one object. RtMidi calls the callback in
// place of throwing, also from its own threads.
class ErrorLog {
  public:
    static void callback(RtMidiError::Type type, const std::string& text, void* self) {
        log_rtmidi_message(type, text);
        if (type == RtMidiError::DEBUG_WARNING) return;
        auto* errors = static_cast<ErrorLog*>(self);
        std::lock_guard lock(errors->mutex_);
        if (!errors->first_) errors->first_ = trimmed(text);
    }
    void attach(RtMidi& midi) { midi.setErrorCallback(&ErrorLog::callback, this); }
    // The first error since the last call, if any.
    std::optional<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(first_, std::nullopt);
    }

  private:
    std::mutex mutex_;
    std::optional<std::string> first_;
};

// Makes an RtMidiIn or RtMidiOut. Their constructors report by printing to std::cerr (and by
// throwing for errors), before an error callback can be set; that text goes to the log and
// counts as a failure to open.
std::mutex construct_mutex;

template <class T>
std::expected<std::unique_ptr<T>, std::string> construct(RtMidi::Api api,
                                                         const std::string& client) {
    std::lock_guard lock(construct_mutex);
    std::ostringstream captured;
    std::streambuf* const original = std::cerr.rdbuf(captured.rdbuf());
    std::expected<std::unique_ptr<T>, std::string> result;
    try {
        result = std::make_unique<T>(api, client);
    } catch (const RtMidiError& error) {
        result = std::unexpected(trimmed(error.getMessage()));
    } catch (const std::exception& error) {
        result = std::unexpected(trimmed(error.what()));
    }
    std::cerr.rdbuf(original);
    const std::string printed = trimmed(captured.str());
    if (!printed.empty()) {
        logger()->warn("{}", printed);
        if (result) result = std::unexpected(printed);
    }
    return result;
}

template <class T> std::optional<MidiPortList> list_with(RtMidi::Api api) {
    ErrorLog errors; // outlives the object that reports to it
    auto midi = construct<T>(api, LISTING_CLIENT);
    if (!midi) return std::nullopt;
    errors.attach(**midi);
    const unsigned int count = (*midi)->getPortCount();
    if (errors.take()) return std::nullopt;

    MidiPortList listing;
    for (unsigned int i = 0; i < count; ++i) {
        std::string name = (*midi)->getPortName(i);
        const bool unreadable = errors.take().has_value();
        listing.names.push_back(unreadable ? std::nullopt : std::optional(std::move(name)));
        listing.raw_index.push_back(i);
    }
    return listing;
}

// Finds the listed port again on a newly made object: at its old number if the name is still
// there, else by its name.
template <class T>
std::expected<unsigned int, MidiError> find_again(T& midi, unsigned int listed,
                                                  const std::string& name) {
    const unsigned int count = midi.getPortCount();
    if (listed < count && midi.getPortName(listed) == name) return listed;
    for (unsigned int i = 0; i < count; ++i)
        if (midi.getPortName(i) == name) return i;
    return std::unexpected(MidiError{MidiError::Kind::InvalidPort, "invalid port: " + name});
}

// What the input callback needs; outlives RtMidi's input thread.
struct InputState {
    std::mutex mutex; // held while the callback runs
    bool closed = false;
    MidiInputCallback callback;
    std::chrono::steady_clock::time_point opened_at = std::chrono::steady_clock::now();

    static void deliver(double, std::vector<unsigned char>* message, void* self) {
        auto* state = static_cast<InputState*>(self);
        if (message == nullptr) return;
        std::lock_guard lock(state->mutex);
        if (state->closed || !state->callback) return;
        const auto stamp = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - state->opened_at);
        state->callback(static_cast<std::uint64_t>(stamp.count()),
                        std::span<const std::uint8_t>(message->data(), message->size()));
    }
};

class RtMidiInputConnection : public MidiInputConnection {
  public:
    RtMidiInputConnection(std::unique_ptr<ErrorLog> errors, std::unique_ptr<RtMidiIn> input,
                          std::unique_ptr<InputState> state)
        : errors_(std::move(errors)), state_(std::move(state)), input_(std::move(input)) {}

    ~RtMidiInputConnection() override {
        {
            // Waits for a delivery in progress; none reaches the callback afterwards.
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
        }
        input_->closePort();
        input_.reset(); // RtMidi's input thread has ended
        state_.reset(); // only now is the callback released
    }

  private:
    std::unique_ptr<ErrorLog> errors_;
    std::unique_ptr<InputState> state_;
    std::unique_ptr<RtMidiIn> input_;
};

class RtMidiOutputConnection : public MidiOutputConnection {
  public:
    RtMidiOutputConnection(std::unique_ptr<ErrorLog> errors, std::unique_ptr<RtMidiOut> output)
        : errors_(std::move(errors)), output_(std::move(output)) {}
    ~RtMidiOutputConnection() override { output_->closePort(); }

    std::expected<void, MidiError> send(std::span<const std::uint8_t> message) override {
        errors_->take();
        output_->sendMessage(message.data(), message.size());
        if (auto error = errors_->take())
            return std::unexpected(MidiError{MidiError::Kind::Other, std::move(*error)});
        return {};
    }

  private:
    std::unique_ptr<ErrorLog> errors_;
    std::unique_ptr<RtMidiOut> output_;
};

template <class T>
std::expected<std::pair<std::unique_ptr<ErrorLog>, std::unique_ptr<T>>, MidiError>
open_port(RtMidi::Api api, unsigned int index, const std::string& name,
          std::string_view client_name, std::string_view own_port_name,
          const std::function<void(T&)>& before_open) {
    auto errors = std::make_unique<ErrorLog>(); // outlives the object that reports to it
    auto midi = construct<T>(api, std::string(client_name));
    if (!midi) return std::unexpected(MidiError{MidiError::Kind::Other, std::move(midi.error())});
    errors->attach(**midi);
    auto raw = find_again(**midi, index, name);
    if (!raw) return std::unexpected(std::move(raw.error()));
    before_open(**midi);
    errors->take(); // only what the opening reports counts
    (*midi)->openPort(*raw, std::string(own_port_name));
    if (auto error = errors->take()) {
        const auto kind = error->find("invalid") != std::string::npos ? MidiError::Kind::InvalidPort
                                                                      : MidiError::Kind::Other;
        return std::unexpected(MidiError{kind, std::move(*error)});
    }
    return std::pair(std::move(errors), std::move(*midi));
}

class RtMidiApi : public MidiApi {
  public:
    explicit RtMidiApi(RtMidi::Api api) : api_(api) {}

    // Through a client of their own: the connection's is made when the port is opened.
    std::optional<MidiPortList> list_inputs(std::string_view) override {
        return list_with<RtMidiIn>(api_);
    }
    std::optional<MidiPortList> list_outputs(std::string_view) override {
        return list_with<RtMidiOut>(api_);
    }

    std::expected<std::unique_ptr<MidiInputConnection>, MidiError>
    open_input(unsigned int index, const std::string& name, std::string_view client_name,
               MidiInputCallback callback, std::unique_ptr<MidiListingSession>) override {
        auto state = std::make_unique<InputState>();
        state->callback = std::move(callback);
        auto opened = open_port<RtMidiIn>(api_, index, name, client_name, OWN_INPUT_PORT,
                                          [&](RtMidiIn& input) {
                                              // Nothing filtered, and nothing queued past the
                                              // callback: both are set before the port opens.
                                              input.ignoreTypes(false, false, false);
                                              input.setCallback(&InputState::deliver, state.get());
                                          });
        if (!opened) return std::unexpected(std::move(opened.error()));
        return std::make_unique<RtMidiInputConnection>(std::move(opened->first),
                                                       std::move(opened->second), std::move(state));
    }

    std::expected<std::unique_ptr<MidiOutputConnection>, MidiError>
    open_output(unsigned int index, const std::string& name, std::string_view client_name,
                std::unique_ptr<MidiListingSession>) override {
        auto opened = open_port<RtMidiOut>(api_, index, name, client_name, OWN_OUTPUT_PORT,
                                           [](RtMidiOut&) {});
        if (!opened) return std::unexpected(std::move(opened.error()));
        return std::make_unique<RtMidiOutputConnection>(std::move(opened->first),
                                                        std::move(opened->second));
    }

  private:
    RtMidi::Api api_;
};

} // namespace

std::vector<std::unique_ptr<MidiApi>> rtmidi_apis() {
    std::vector<RtMidi::Api> compiled;
    RtMidi::getCompiledApi(compiled);
    std::vector<std::unique_ptr<MidiApi>> usable;
    for (RtMidi::Api api : compiled)
        if (api != RtMidi::RTMIDI_DUMMY && api != RtMidi::UNIX_JACK)
            usable.push_back(std::make_unique<RtMidiApi>(api));
    return usable;
}

} // namespace drelko_core::platform
