// The MIDI facility over systems of the test's own: which system's listing is used, and that the
// open goes to that system, through what its listing left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "midi_api.h"

namespace {

using namespace drelko_core::platform;
using ::testing::ElementsAreArray;

// What a listing of one fake system leaves for the open.
struct FakeSession : MidiListingSession {
    // The session keeps the name of the system whose listing made it. record() reads that name
    // back, so each open shows which system's listing reached it.
    explicit FakeSession(std::string system) : system(std::move(system)) {}
    std::string system;
};

// Connections that do nothing. They exist only so an open can succeed. NoOutput's send always
// reports success and sends nothing.
struct NoInput : MidiInputConnection {};
struct NoOutput : MidiOutputConnection {
    std::expected<void, MidiError> send(std::span<const std::uint8_t>) override { return {}; }
};

// A MIDI system that cannot be used (no ports given) or lists the same ports both ways, and
// writes each open to `opens`: "<system>: <port's own number> <port> as <client>, listed by
// <system of the session>".
class FakeSystem : public MidiApi {
  public:
    // When ports is nullopt, both listings fail. opens is held by reference, so the vector must
    // outlive the system; in the test it is declared before the facility that owns the systems.
    FakeSystem(std::string name, std::optional<std::vector<std::string>> ports,
               std::vector<std::string>& opens)
        : name_(std::move(name)), ports_(std::move(ports)), opens_(opens) {}

    // Inputs and outputs share one listing, so both directions are the same. The client-name
    // argument is ignored.
    std::optional<MidiPortList> list_inputs(std::string_view) override { return list(); }
    std::optional<MidiPortList> list_outputs(std::string_view) override { return list(); }

    // Every open is recorded and then succeeds. The callback is dropped, and the session is
    // destroyed when this returns.
    std::expected<std::unique_ptr<MidiInputConnection>, MidiError>
    open_input(unsigned int index, const std::string& name, std::string_view client_name,
               MidiInputCallback, std::unique_ptr<MidiListingSession> session) override {
        record(index, name, client_name, session.get());
        return std::make_unique<NoInput>();
    }
    std::expected<std::unique_ptr<MidiOutputConnection>, MidiError>
    open_output(unsigned int index, const std::string& name, std::string_view client_name,
                std::unique_ptr<MidiListingSession> session) override {
        record(index, name, client_name, session.get());
        return std::make_unique<NoOutput>();
    }

  private:
    // raw_index[i] is always i, so a port's own number is its place in this system's list. For
    // example, ports {ours, synth} give raw_index {0, 1}, and opening synth records 1.
    std::optional<MidiPortList> list() {
        if (!ports_) return std::nullopt;
        MidiPortList listing;
        for (const auto& port : *ports_) {
            listing.raw_index.push_back(static_cast<unsigned int>(listing.names.size()));
            listing.names.emplace_back(port);
        }
        // Each listing gets a fresh session, tagged with this system's name.
        listing.session = std::make_unique<FakeSession>(name_);
        return listing;
    }
    void record(unsigned int index, const std::string& name, std::string_view client_name,
                MidiListingSession* session) {
        // A null session, or a session of another type, gives nullptr here and is written as
        // "none".
        const auto* listed = dynamic_cast<FakeSession*>(session);
        opens_.push_back(name_ + ": " + std::to_string(index) + " " + name + " as " +
                         std::string(client_name) + ", listed by " +
                         (listed != nullptr ? listed->system : "none"));
    }

    std::string name_;
    std::optional<std::vector<std::string>> ports_;
    // Shared by every system in a case, so it records their opens in call order.
    std::vector<std::string>& opens_;
};

using Ports = std::optional<std::vector<std::string>>;
// A system whose listing fails. This differs from an empty vector, which lists successfully but
// holds no ports.
const Ports unusable = std::nullopt;
const std::string synth = "Tamberly 6:port";
// The second case shows that the facility leaves a port with this name out of its listing. A
// system that lists only this port counts as listing nothing.
const std::string ours = "Tamberly 6-01:tessaloop input";
const std::string other = "Other:port";

// Each case builds systems A, B, C… in order and checks three things: what both listings show, and
// where the opens of port 0 land.
TEST(MidiFacilityOverSystems, ListsFromTheFirstSystemThatListsAPortNotOurOwnAndOpensThere) {
    struct Case {
        const char* what;
        std::vector<Ports> systems; // named A, B, C in this order
        // Expected names from both the input and the output listing.
        std::vector<std::optional<std::string>> listed;
        const char* open; // what the open of port 0 reaches, "" for an invalid port
    };
    // In the third case, ours is dropped, so synth is the facility's port 0 but A's own number 1.
    // The open therefore records "A: 1".
    const Case cases[] = {
        {"one that opens with no ports does not win over a later one with the synth",
         {unusable, std::vector<std::string>{}, std::vector{synth}},
         {synth},
         "C: 0 Tamberly 6:port as Tamberly 6, listed by C"},
        {"our own ports are none",
         {std::vector{ours}, std::vector{synth}},
         {synth},
         "B: 0 Tamberly 6:port as Tamberly 6, listed by B"},
        {"the port is opened by its own number there",
         {std::vector{ours, synth}, std::vector{other}},
         {synth},
         "A: 1 Tamberly 6:port as Tamberly 6, listed by A"},
        {"the first that lists a port wins, the synth's or not",
         {std::vector{other}, std::vector{synth}},
         {other},
         "A: 0 Other:port as Tamberly 6, listed by A"},
        {"none lists a port", {unusable, std::vector<std::string>{}}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> opens;
        std::vector<std::unique_ptr<MidiApi>> systems;
        // ++name[0] moves the name through the letters: "A", then "B", then "C".
        std::string name = "A";
        for (const auto& ports : c.systems) {
            systems.push_back(std::make_unique<FakeSystem>(name, ports, opens));
            ++name[0];
        }
        // The facility takes ownership of the systems. The opens vector outlives it because it is
        // declared earlier in the loop body.
        auto facility = midi_facility_over(std::move(systems));

        // Each direction is listed before its open, since the open goes through what the listing
        // left. The client name "Tamberly 6" reappears as "as Tamberly 6" in the record.
        EXPECT_THAT(facility->input_port_names("Tamberly 6"), ElementsAreArray(c.listed));
        auto input = facility->open_input(0, "Tamberly 6", {});
        EXPECT_THAT(facility->output_port_names("Tamberly 6"), ElementsAreArray(c.listed));
        auto output = facility->open_output(0, "Tamberly 6");

        // An empty expected string means no system listed a port. Both opens must then fail with
        // InvalidPort without reaching any system.
        if (*c.open == '\0') {
            ASSERT_FALSE(input.has_value());
            EXPECT_EQ(input.error().kind, MidiError::Kind::InvalidPort);
            ASSERT_FALSE(output.has_value());
            EXPECT_EQ(output.error().kind, MidiError::Kind::InvalidPort);
            EXPECT_THAT(opens, ::testing::IsEmpty());
        } else {
            EXPECT_TRUE(input.has_value());
            EXPECT_TRUE(output.has_value());
            // One record comes from the input open and one from the output open. They are
            // identical because both directions list the same ports.
            EXPECT_THAT(opens, ::testing::ElementsAre(c.open, c.open));
        }
    }
}

} // namespace
