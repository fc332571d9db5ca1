#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace drelko_core::platform {

// Bytes handed from one thread to one other without a lock: the writer never waits and never
// allocates, so a real-time thread (a JACK process callback) can be either side. What is pushed
// in one call becomes readable at once, whole.
class ByteRing {
  public:
    explicit ByteRing(std::size_t capacity)
        : size_(std::bit_ceil(capacity)), data_(std::make_unique<std::uint8_t[]>(size_)) {}

    // Writer: appends `first` then `second` whole, or nothing when they do not fit.
    bool push(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second = {}) {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        if (size_ - (head - tail) < first.size() + second.size()) return false;
        copy_in(head, first);
        copy_in(head + first.size(), second);
        head_.store(head + first.size() + second.size(), std::memory_order_release);
        return true;
    }

    // Reader: how much can be read.
    std::size_t readable() const {
        return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed);
    }
    // Reader: copies the next bytes without taking them; false when fewer are there.
    bool peek(std::span<std::uint8_t> out) const {
        if (readable() < out.size()) return false;
        copy_out(tail_.load(std::memory_order_relaxed), out);
        return true;
    }
    // Reader: takes the next bytes; false (and nothing taken) when fewer are there.
    bool pop(std::span<std::uint8_t> out) {
        if (!peek(out)) return false;
        drop(out.size());
        return true;
    }
    // Reader: throws away the next `count` bytes, which must be there.
    void drop(std::size_t count) {
        tail_.store(tail_.load(std::memory_order_relaxed) + count, std::memory_order_release);
    }

  private:
    void copy_in(std::size_t at, std::span<const std::uint8_t> bytes) {
        const std::size_t start = at & (size_ - 1);
        const std::size_t part = std::min(bytes.size(), size_ - start);
        if (part != 0) std::memcpy(&data_[start], bytes.data(), part);
        if (bytes.size() > part) std::memcpy(&data_[0], bytes.data() + part, bytes.size() - part);
    }
    void copy_out(std::size_t at, std::span<std::uint8_t> out) const {
        const std::size_t start = at & (size_ - 1);
        const std::size_t part = std::min(out.size(), size_ - start);
        if (part != 0) std::memcpy(out.data(), &data_[start], part);
        if (out.size() > part) std::memcpy(out.data() + part, &data_[0], out.size() - part);
    }

    const std::size_t size_;
    const std::unique_ptr<std::uint8_t[]> data_;
    std::atomic<std::size_t> head_{0}; // bytes written so far; only the writer changes it
    std::atomic<std::size_t> tail_{0}; // bytes read so far; only the reader changes it
};

} // namespace drelko_core::platform
