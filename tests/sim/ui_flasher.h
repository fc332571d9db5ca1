#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/device_fault.h"

namespace sim {

// The device side of the UI flasher protocol: it announces itself with the ready byte '1', then
// takes a region count, and per region its offset and length (little-endian, 32 bits each),
// erases the region and answers '1', then takes the region's bytes in blocks of at most 256,
// answering '1' after each. Flash is held in memory and starts with an "old content" pattern.
class UiFlasher : public SimDevice {
  public:
    static constexpr std::uint8_t READY = '1';
    static constexpr std::size_t BLOCK_SIZE = 256;

    // The points where the flasher answers: its first ready byte, after the header of region
    // `index`, after block `index` counted over all regions.
    enum class Step { Ready, Header, Block };

    struct RegionHeader {
        std::uint32_t offset;
        std::uint32_t length;
        friend bool operator==(const RegionHeader&, const RegionHeader&) = default;
    };

    explicit UiFlasher(std::uint32_t flash_size = 2 * 1024 * 1024);

    // The answer at `step` number `index` is replaced by `fault`, once. The flasher has no
    // refusal byte: a Nack sends '0', which the host must skip.
    void inject(Step step, Fault fault, std::size_t index = 0);
    // Starts over: announces '1' again and expects a region count. Flash stays.
    void reset();

    void receive(std::span<const std::uint8_t> bytes) override;
    std::vector<Reply> take_output() override;

    const std::vector<std::uint8_t>& flash() const { return flash_; }
    const std::vector<RegionHeader>& headers() const { return headers_; }
    std::size_t blocks() const { return blocks_; }
    // True once every announced region has been received.
    bool finished() const { return state_ == State::Done; }
    // Protocol violations seen (regions outside the flash, bytes after the end).
    const std::vector<std::string>& errors() const { return errors_; }

  private:
    enum class State { AwaitCount, AwaitHeader, AwaitData, Done };

    void start_region();
    void answer_at(Step step, std::size_t index);

    std::vector<std::uint8_t> flash_;
    State state_ = State::AwaitCount;
    std::vector<std::uint8_t> field_;
    std::optional<std::uint32_t> count_;
    std::vector<RegionHeader> headers_;
    std::uint32_t received_ = 0; // bytes of the current region so far
    std::size_t blocks_ = 0;
    bool announce_ = true; // the ready byte goes out with the next output
    FaultPlan<Step> faults_;
    std::vector<Reply> output_;
    std::vector<std::string> errors_;
};

} // namespace sim
