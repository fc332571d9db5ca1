/*
 * Plays a flasher device that takes region headers and data blocks. receive walks each byte
 * through count, header and data fields. start_region checks and erases a region once its header
 * is complete, and answer_at queues the ready byte, or an injected fault, after each step.
 * take_output puts a pending announcement ahead of everything else.
 */
#include "sim/ui_flasher.h"

#include <algorithm>

#include <fmt/format.h>

namespace sim {

namespace {
std::uint32_t le32(std::span<const std::uint8_t> b) {
    // Least significant byte first: bytes 10 00 00 00 read as 16.
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}
} // namespace

UiFlasher::UiFlasher(std::uint32_t flash_size) : flash_(flash_size) {
    // Masked below 0x80, so no byte starts as the erased 0xFF.
    for (std::size_t i = 0; i < flash_.size(); ++i)
        flash_[i] = static_cast<std::uint8_t>(i * 13 + 5) & 0x7F;
    // Sets the state and the announcement flag the same way a later reset does.
    reset();
}

void UiFlasher::inject(Step step, Fault fault, std::size_t index) {
    faults_.inject(step, index, std::move(fault));
}

void UiFlasher::reset() {
    state_ = State::AwaitCount;
    field_.clear();
    count_.reset();
    headers_.clear();
    received_ = 0;
    blocks_ = 0;
    announce_ = true;
}

std::vector<Reply> UiFlasher::take_output() {
    // The announcement goes out once per reset, ahead of replies produced before it, even when
    // bytes arrived before the first take_output.
    if (std::exchange(announce_, false)) {
        std::vector<Reply> earlier = std::exchange(output_, {});
        answer_at(Step::Ready, 0);
        output_.insert(output_.end(), earlier.begin(), earlier.end());
    }
    return std::exchange(output_, {});
}

void UiFlasher::receive(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t byte : bytes) {
        switch (state_) {
        case State::AwaitCount:
            field_.push_back(byte);
            if (field_.size() == 4) {
                count_ = le32(field_);
                field_.clear();
                // A count of 0 ends the session at once, without any answer.
                state_ = *count_ == 0 ? State::Done : State::AwaitHeader;
            }
            break;
        case State::AwaitHeader:
            field_.push_back(byte);
            if (field_.size() == 8) {
                headers_.push_back(
                    {le32(std::span(field_).first(4)), le32(std::span(field_).subspan(4))});
                field_.clear();
                start_region();
            }
            break;
        case State::AwaitData: {
            const RegionHeader& region = headers_.back();
            field_.push_back(byte);
            // For a region of 600 bytes the blocks are 256, 256 and 88 bytes.
            const std::size_t block = std::min<std::size_t>(BLOCK_SIZE, region.length - received_);
            if (field_.size() == block) {
                std::copy(field_.begin(), field_.end(), flash_.begin() + region.offset + received_);
                received_ += static_cast<std::uint32_t>(block);
                field_.clear();
                // blocks_ runs over all regions, matching how Block fault indices are counted.
                answer_at(Step::Block, blocks_++);
                if (received_ == region.length)
                    state_ = headers_.size() == *count_ ? State::Done : State::AwaitHeader;
            }
            break;
        }
        case State::Done:
            errors_.push_back(fmt::format("byte {:02X} after the last region", byte));
            break;
        }
    }
}

void UiFlasher::start_region() {
    const RegionHeader& region = headers_.back();
    // Summed in 64 bits so that an offset near the top of the 32-bit range cannot wrap past the
    // check.
    if (std::uint64_t{region.offset} + region.length > flash_.size()) {
        // A real flasher would write somewhere it should not; the simulation stops answering.
        errors_.push_back(fmt::format("region at {:X} of {} bytes outside the flash", region.offset,
                                      region.length));
        state_ = State::Done;
        return;
    }
    std::fill_n(flash_.begin() + region.offset, region.length, 0xFF); // erase
    received_ = 0;
    // The header answer comes after the erase and is indexed by region number from 0.
    answer_at(Step::Header, headers_.size() - 1);
    if (region.length > 0) {
        state_ = State::AwaitData;
    } else {
        // An empty region takes no data, so its header answer is its only one.
        state_ = headers_.size() == *count_ ? State::Done : State::AwaitHeader;
    }
}

void UiFlasher::answer_at(Step step, std::size_t index) {
    // '0' is what a Nack fault sends in place of READY.
    for (Reply& r : answer(READY, faults_.take(step, index), '0'))
        output_.push_back(std::move(r));
}

} // namespace sim
