/*
 * Turns one normal answer byte of a simulated device, plus an optional injected fault, into the
 * timed replies the transport delivers. No fault gives the byte alone. Each fault kind replaces it
 * with a refusal, stray bytes followed by the byte, nothing, a read error, or the byte after a
 * delay.
 */
#include "sim/device_fault.h"

namespace sim {

std::vector<Reply> answer(std::uint8_t byte, const std::optional<Fault>& fault,
                          std::uint8_t refusal) {
    if (!fault) return {Reply{{byte}}};
    switch (fault->kind) {
    case Fault::Kind::Nack:
        return {Reply{{refusal}}};
    case Fault::Kind::Stray: {
        std::vector<Reply> replies;
        for (std::uint8_t stray : fault->stray)
            replies.push_back(Reply{{stray}, fault->delay});
        replies.push_back(Reply{{byte}, fault->delay});
        return replies;
    }
    case Fault::Kind::Silence:
        return {};
    case Fault::Kind::IoError:
        return {Reply{{}, {}, true}};
    case Fault::Kind::Slow:
        return {Reply{{byte}, fault->delay}};
    }
    return {};
}

} // namespace sim
