#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "version_reply.h"

namespace worker_test {

// A version reply as the synth sends it: the header, the UI, USB and voice boards' build hashes
// in seven-bit groups (least significant first), the text and the last byte.
inline std::vector<std::uint8_t> version_reply(std::uint64_t ui, std::uint64_t usb,
                                               std::uint64_t voice, const std::string& text,
                                               std::uint8_t last = 0xF7) {
    std::vector<std::uint8_t> out(tessaloop::VERSION_REPLY_HEADER.begin(),
                                  tessaloop::VERSION_REPLY_HEADER.end());
    for (const auto hash : {ui, usb, voice})
        for (int group = 0; group < 10; ++group)
            out.push_back(static_cast<std::uint8_t>((hash >> (7 * group)) & 0x7F));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(last);
    return out;
}

} // namespace worker_test
