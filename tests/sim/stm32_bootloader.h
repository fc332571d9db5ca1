#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/device_fault.h"

namespace sim {

// The device side of the STM32 system bootloader's serial protocol, as far as the voice board
// update uses it: synchronisation (7F), Extended Erase (44 BB) with a page list or a special
// erase, and Write Memory (31 CE) with address and data checksums. Flash is held in memory;
// it starts filled with an "old firmware" pattern that is not erased, so a write to a page that
// was not erased first is refused.
class Stm32Bootloader : public SimDevice {
  public:
    static constexpr std::uint8_t ACK = 0x79;
    static constexpr std::uint8_t NACK = 0x1F;
    static constexpr std::uint32_t FLASH_BASE = 0x08000000;
    static constexpr std::uint32_t PAGE_SIZE = 0x20000;

    // The points where the bootloader answers; `block` counts Write Memory commands from 0.
    enum class Step { Sync, EraseCommand, Erase, WriteCommand, WriteAddress, WriteData };

    explicit Stm32Bootloader(std::uint32_t flash_size = 16 * PAGE_SIZE);

    // The answer at `step` (of Write Memory number `block`) is replaced by `fault`, once.
    void inject(Step step, Fault fault, std::size_t block = 0);
    // Back to the state after reset: not synchronised, nothing half-received. Flash stays.
    void reset();

    void receive(std::span<const std::uint8_t> bytes) override;
    std::vector<Reply> take_output() override;

    const std::vector<std::uint8_t>& flash() const { return flash_; }
    // The page numbers of every page erase, in order.
    const std::vector<std::uint16_t>& erased_pages() const { return erased_pages_; }
    std::size_t write_commands() const { return write_commands_; }
    // Protocol violations seen (bad checksums, writes to unerased flash, bytes out of place).
    const std::vector<std::string>& errors() const { return errors_; }

  private:
    enum class State {
        AwaitSync,
        AwaitCommand,
        EraseCount,
        ErasePages,
        EraseChecksum,
        WriteAddress,
        WriteLength,
        WriteData,
    };

    void on_byte(std::uint8_t byte);
    void on_command(std::uint8_t command, std::uint8_t complement);
    void finish_erase(std::uint8_t checksum);
    void finish_address();
    void finish_data();
    // Answers at `step`, through its injected fault if any; false when the answer was a refusal.
    bool reply(Step step, bool ok);
    void refuse(std::string error);

    std::vector<std::uint8_t> flash_;
    std::vector<bool> page_erased_;
    State state_ = State::AwaitSync;
    std::vector<std::uint8_t> field_; // bytes of the field being received
    std::size_t expected_ = 0;        // how many bytes the field needs
    std::uint32_t address_ = 0;
    std::size_t write_commands_ = 0;
    std::vector<std::uint16_t> erased_pages_;
    FaultPlan<Step> faults_;
    std::vector<Reply> output_;
    std::vector<std::string> errors_;
};

} // namespace sim
