#pragma once

#include <string>
#include <sys/types.h>

namespace sim {

// A JACK server of its own, with the dummy driver (no sound hardware needed), for tests and
// simulations that need real MIDI ports. It runs under a name that this object holds; the test
// servers of one machine run one at a time, since JACK clients of one name on two servers can
// take each other's socket while they open. Stopped when released, or when this process ends.
class JackServer {
  public:
    JackServer();
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Empty once the server accepts clients; otherwise what went wrong, with jackd's output.
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }
    // What jackd printed so far.
    std::string output() const;
    // Stops the server (its clients learn that it shut down) and waits until it has ended.
    void stop();
    // Makes this server the default of every JACK client this process opens from now on
    // (JACK_DEFAULT_SERVER), RtMidi's included.
    void make_default() const;

  private:
    std::string name_;
    std::string log_path_;
    std::string error_;
    pid_t pid_ = -1;
    int slot_lock_ = -1; // held while the server runs under its name
    bool holds_machine_ = false; // a hold on the machine's JACK test lock
};

} // namespace sim
