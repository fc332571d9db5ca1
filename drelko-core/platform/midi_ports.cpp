// The MIDI facility.
//
// - Several MIDI systems may be there: the ALSA sequencer and JACK on Linux, WinMM on Windows.
//   Each listing probes them in order and uses the first that opens and lists a port; a system
//   that cannot be used is skipped. A machine without an ALSA sequencer (no /dev/snd) but with a
//   JACK server thus uses JACK.
// - Our own connections are opened under the connection name ("Tamberly 6", which a system may
//   turn into "Tamberly 6-01"), so our own ports could pass for the synth's. Our ports carry
//   OWN_INPUT_PORT / OWN_OUTPUT_PORT in their names and are never listed.
// - Port indices refer to the listing made last on the calling thread; the port is found again
//   by its name when the connection is opened. Where a system lists through a client of the
//   connection's own (JACK), the listing keeps that client for the open that follows, and the
//   next listing on the thread releases it if nothing opened through it.
#include "drelko_core/platform/midi_ports.h"

#include "midi_api.h"
#include "midi_diagnostics.h"

namespace drelko_core::platform {
namespace {

bool is_own_port(const std::string& name) {
    return name.find(OWN_INPUT_PORT) != std::string::npos ||
           name.find(OWN_OUTPUT_PORT) != std::string::npos;
}

// The ports one system listed, without our own, and what the listing left for the open.
struct Listing {
    const MidiFacility* facility = nullptr; // that made the listing
    MidiApi* api = nullptr;
    MidiPortList ports;
};

thread_local Listing last_inputs;
thread_local Listing last_outputs;

class SystemMidiFacility : public MidiFacility {
  public:
    explicit SystemMidiFacility(std::vector<std::unique_ptr<MidiApi>> apis)
        : apis_(std::move(apis)) {}

    std::vector<std::optional<std::string>> input_port_names(std::string_view client_name) override {
        last_inputs = {}; // closes what the last listing left before the next one opens
        last_inputs = list_ports(&MidiApi::list_inputs, client_name);
        return last_inputs.ports.names;
    }

    std::vector<std::optional<std::string>> output_port_names(std::string_view client_name) override {
        last_outputs = {};
        last_outputs = list_ports(&MidiApi::list_outputs, client_name);
        return last_outputs.ports.names;
    }

    std::expected<std::unique_ptr<MidiInputConnection>, MidiError>
    open_input(std::size_t port, std::string_view client_name,
               MidiInputCallback callback) override {
        auto listed = listed_port(last_inputs, port);
        if (!listed) return std::unexpected(std::move(listed.error()));
        return last_inputs.api->open_input(listed->first, listed->second, client_name,
                                           std::move(callback),
                                           std::move(last_inputs.ports.session));
    }

    std::expected<std::unique_ptr<MidiOutputConnection>, MidiError>
    open_output(std::size_t port, std::string_view client_name) override {
        auto listed = listed_port(last_outputs, port);
        if (!listed) return std::unexpected(std::move(listed.error()));
        return last_outputs.api->open_output(listed->first, listed->second, client_name,
                                             std::move(last_outputs.ports.session));
    }

  private:
    // The first system that opens and lists a port; failing that, the first that opens.
    Listing list_ports(std::optional<MidiPortList> (MidiApi::*list)(std::string_view),
                       std::string_view client_name) {
        std::optional<Listing> first_open;
        for (auto& api : apis_) {
            auto ports = ((*api).*list)(client_name);
            if (!ports) continue;
            Listing listing{this, api.get(), {}};
            for (std::size_t i = 0; i < ports->names.size(); ++i) {
                if (ports->names[i] && is_own_port(*ports->names[i])) continue;
                listing.ports.names.push_back(std::move(ports->names[i]));
                listing.ports.raw_index.push_back(ports->raw_index[i]);
            }
            listing.ports.session = std::move(ports->session);
            if (!listing.ports.names.empty()) return listing;
            if (!first_open) first_open = std::move(listing);
        }
        return first_open ? std::move(*first_open) : Listing{};
    }

    std::expected<std::pair<unsigned int, std::string>, MidiError>
    listed_port(const Listing& listing, std::size_t port) const {
        if (listing.facility != this || port >= listing.ports.names.size() ||
            !listing.ports.names[port])
            return std::unexpected(MidiError{MidiError::Kind::InvalidPort, "invalid port"});
        return std::pair(listing.ports.raw_index[port], *listing.ports.names[port]);
    }

    std::vector<std::unique_ptr<MidiApi>> apis_;
};

} // namespace

std::unique_ptr<MidiFacility> midi_facility_over(std::vector<std::unique_ptr<MidiApi>> systems) {
    return std::make_unique<SystemMidiFacility>(std::move(systems));
}

MidiFacility& system_midi_facility() {
    static const auto facility = [] {
        route_midi_library_diagnostics();
        auto apis = rtmidi_apis();
        if (auto jack = jack_midi_api()) apis.push_back(std::move(jack));
        return midi_facility_over(std::move(apis));
    }();
    return *facility;
}

} // namespace drelko_core::platform
