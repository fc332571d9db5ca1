#pragma once

#include <string>

namespace drelko_core {

// How a board procedure reports what it is doing. Every call must return at once: the
// procedure goes on talking to the device right after it and reads nothing back.
class UpdateProgress {
public:
    virtual ~UpdateProgress() = default;
    virtual void set_status(std::string status) = 0;
    virtual void set_progress(float fraction) = 0;
    virtual void set_busy(bool busy) = 0;
};

} // namespace drelko_core
