/*
 * Plays the device side of a bootloader serial protocol. receive feeds each byte to on_byte, a
 * state machine that gathers the current field in field_ until a fixed size or expected_ is
 * reached. It then hands the field to on_command, finish_erase, finish_address or finish_data,
 * which check checksums and flash bounds and update flash_ and page_erased_. These answer through
 * reply, which passes any injected fault on to answer, or through refuse, which logs the violation
 * and sends NACK; the output collects until take_output hands it over.
 */
#include "sim/stm32_bootloader.h"

#include <fmt/format.h>

namespace sim {

namespace {
bool is_write_step(Stm32Bootloader::Step step) {
    return step == Stm32Bootloader::Step::WriteCommand ||
           step == Stm32Bootloader::Step::WriteAddress || step == Stm32Bootloader::Step::WriteData;
}

std::uint8_t xor_of(std::span<const std::uint8_t> bytes) {
    std::uint8_t x = 0;
    for (std::uint8_t b : bytes)
        x ^= b;
    return x;
}
} // namespace

// Rounding up gives a partial last page a page of its own: a flash of 0x20001 bytes has 2 pages.
// Masking the fill with 0x7F keeps every byte below 0x80, so none starts as the erased 0xFF.
Stm32Bootloader::Stm32Bootloader(std::uint32_t flash_size)
    : flash_(flash_size), page_erased_((flash_size + PAGE_SIZE - 1) / PAGE_SIZE, false) {
    // The firmware that was there before: anything but the erased value.
    for (std::size_t i = 0; i < flash_.size(); ++i)
        flash_[i] = static_cast<std::uint8_t>(i * 7 + 3) & 0x7F;
}

void Stm32Bootloader::inject(Step step, Fault fault, std::size_t block) {
    // Only write steps are keyed by block. Every other step uses 0, the same key reply looks them
    // up with.
    faults_.inject(step, is_write_step(step) ? block : 0, std::move(fault));
}

// address_ and write_commands_ are kept, so block numbers go on counting across resets.
void Stm32Bootloader::reset() {
    state_ = State::AwaitSync;
    field_.clear();
    expected_ = 0;
}

void Stm32Bootloader::receive(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes)
        on_byte(b);
}

std::vector<Reply> Stm32Bootloader::take_output() {
    return std::exchange(output_, {});
}

void Stm32Bootloader::on_byte(std::uint8_t byte) {
    if (state_ == State::AwaitSync) {
        // Before synchronisation only 0x7F counts; anything else is logged and dropped without an
        // answer.
        if (byte != 0x7F) {
            errors_.push_back(fmt::format("byte {:02X} before synchronisation", byte));
            return;
        }
        reply(Step::Sync, true);
        return;
    }
    // Once synchronised, 0x7F is no longer special and is collected as an ordinary field byte.
    field_.push_back(byte);
    switch (state_) {
    case State::AwaitSync:
        break;
    case State::AwaitCommand:
        if (field_.size() == 2) on_command(field_[0], field_[1]);
        break;
    case State::EraseCount:
        if (field_.size() == 2) {
            const unsigned n = field_[0] << 8 | field_[1];
            if (n >= 0xFFF0) { // a special (mass or bank) erase: only the checksum follows
                state_ = State::EraseChecksum;
                expected_ = 3;
            } else {
                state_ = State::ErasePages;
                // n+1 page numbers of two bytes each follow the count. For n = 1, expected_ is 2 +
                // 4 = 6, and the checksum makes 7.
                expected_ = 2 + 2 * (n + 1);
            }
        }
        break;
    case State::ErasePages:
        if (field_.size() == expected_) {
            state_ = State::EraseChecksum;
            // The checksum is the last byte of the same field, so the whole list stays in field_
            // for finish_erase.
            expected_ += 1;
        }
        break;
    case State::EraseChecksum:
        if (field_.size() == expected_) finish_erase(byte);
        break;
    case State::WriteAddress:
        if (field_.size() == 5) finish_address();
        break;
    case State::WriteLength:
        state_ = State::WriteData;
        // A length byte N announces N+1 data bytes. With the length byte and the checksum, N =
        // 0xFF needs a field of 1 + 256 + 1 = 258 bytes.
        expected_ = 1 + (byte + 1u) + 1;
        break;
    case State::WriteData:
        if (field_.size() == expected_) finish_data();
        break;
    }
}

void Stm32Bootloader::on_command(std::uint8_t command, std::uint8_t complement) {
    field_.clear();
    // A command byte must come with its bitwise complement, as in 44 BB. A mismatch is refused,
    // and the state returns to AwaitCommand.
    if (static_cast<std::uint8_t>(~command) != complement) {
        refuse(fmt::format("command {:02X} with complement {:02X}", command, complement));
    } else if (command == 0x44) {
        if (reply(Step::EraseCommand, true)) state_ = State::EraseCount;
    } else if (command == 0x31) {
        // Counted before reply so that the first Write Memory is block 0 once reply subtracts one.
        // It is counted even when the command is then refused.
        ++write_commands_;
        if (reply(Step::WriteCommand, true)) state_ = State::WriteAddress;
    } else {
        refuse(fmt::format("unsupported command {:02X}", command));
    }
}

void Stm32Bootloader::finish_erase(std::uint8_t checksum) {
    const std::vector<std::uint8_t> fields = std::exchange(field_, {});
    // The checksum is the XOR of every byte before it, the count bytes included, for page lists
    // and special erases alike.
    const std::span<const std::uint8_t> counted(fields.data(), fields.size() - 1);
    if (xor_of(counted) != checksum) {
        refuse(fmt::format("erase checksum {:02X}, expected {:02X}", checksum, xor_of(counted)));
        return;
    }
    const unsigned n = fields[0] << 8 | fields[1];
    if (n >= 0xFFF0) {
        // A special erase clears all of flash but adds nothing to erased_pages_.
        std::fill(flash_.begin(), flash_.end(), 0xFF);
        std::fill(page_erased_.begin(), page_erased_.end(), true);
    } else {
        std::vector<std::uint16_t> pages;
        for (std::size_t i = 2; i + 1 < fields.size(); i += 2)
            pages.push_back(fields[i] << 8 | fields[i + 1]);
        // Every page is checked before any is erased, so a list with one page out of range changes
        // nothing.
        for (std::uint16_t page : pages) {
            if (page >= page_erased_.size()) {
                refuse(fmt::format("erase of page {}, beyond the flash", page));
                return;
            }
        }
        for (std::uint16_t page : pages) {
            const std::size_t start = std::size_t{page} * PAGE_SIZE;
            // The end is clipped to the flash size for a partial last page.
            std::fill(flash_.begin() + start,
                      flash_.begin() + std::min(flash_.size(), start + PAGE_SIZE), 0xFF);
            page_erased_[page] = true;
            erased_pages_.push_back(page);
        }
    }
    reply(Step::Erase, true);
    state_ = State::AwaitCommand;
}

void Stm32Bootloader::finish_address() {
    const std::vector<std::uint8_t> fields = std::exchange(field_, {});
    // The four address bytes are big-endian, and their XOR is the fifth.
    if (xor_of(std::span(fields).first(4)) != fields[4]) {
        refuse(fmt::format("address checksum {:02X}, expected {:02X}", fields[4],
                           xor_of(std::span(fields).first(4))));
        return;
    }
    address_ = std::uint32_t{fields[0]} << 24 | std::uint32_t{fields[1]} << 16 |
               std::uint32_t{fields[2]} << 8 | fields[3];
    // Only the start is checked here; finish_data checks that the data fits once its length is
    // known. The lower bound is tested first, so the subtraction cannot wrap.
    if (address_ < FLASH_BASE || address_ - FLASH_BASE >= flash_.size()) {
        refuse(fmt::format("write address {:08X} outside the flash", address_));
        return;
    }
    if (reply(Step::WriteAddress, true)) state_ = State::WriteLength;
}

void Stm32Bootloader::finish_data() {
    const std::vector<std::uint8_t> fields = std::exchange(field_, {});
    // counted holds the length byte and the data, so the checksum covers the length byte as well.
    // data skips the length byte.
    const std::span<const std::uint8_t> counted(fields.data(), fields.size() - 1);
    const std::span<const std::uint8_t> data = counted.subspan(1);
    if (xor_of(counted) != fields.back()) {
        refuse(
            fmt::format("data checksum {:02X}, expected {:02X}", fields.back(), xor_of(counted)));
        return;
    }
    const std::size_t start = address_ - FLASH_BASE;
    if (start + data.size() > flash_.size()) {
        refuse(
            fmt::format("write of {} bytes at {:08X} runs past the flash", data.size(), address_));
        return;
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        // A byte is writable only in an erased page while it still reads 0xFF. Every byte is
        // checked before any copy, so a refused write leaves flash as it was.
        if (!page_erased_[(start + i) / PAGE_SIZE] || flash_[start + i] != 0xFF) {
            refuse(fmt::format("write to flash at {:08X} that is not erased", address_ + i));
            return;
        }
    }
    std::copy(data.begin(), data.end(), flash_.begin() + start);
    reply(Step::WriteData, true);
    state_ = State::AwaitCommand;
}

bool Stm32Bootloader::reply(Step step, bool ok) {
    // Write steps are keyed by the Write Memory command being served, counted from 0.
    const auto fault = faults_.take(step, is_write_step(step) ? write_commands_ - 1 : 0);
    for (Reply& r : answer(ok ? ACK : NACK, fault, NACK))
        output_.push_back(std::move(r));
    // A Nack fault turns even an acceptance into a refusal for the state machine.
    const bool accepted = ok && !(fault && fault->kind == Fault::Kind::Nack);
    if (step == Step::Sync) {
        // A refused sync stays in AwaitSync, so the next 0x7F is taken as a sync again.
        state_ = accepted ? State::AwaitCommand : State::AwaitSync;
    } else if (!accepted) {
        // On acceptance the caller sets the next state. On refusal the command in progress is
        // dropped.
        state_ = State::AwaitCommand;
    }
    return accepted;
}

void Stm32Bootloader::refuse(std::string error) {
    errors_.push_back(std::move(error));
    // Refusals bypass the fault plan and always send NACK.
    output_.push_back(Reply{{NACK}});
    state_ = State::AwaitCommand;
    field_.clear();
}

} // namespace sim
