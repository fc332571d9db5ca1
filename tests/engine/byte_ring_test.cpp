// The byte ring's wrap-around and full ring, on a ring of 8 bytes: every place in it where a
// push can start, and headers and bodies that run over its end there. Every byte read back is
// compared, so a copy that misses the wrap fails here without a memory checker as well.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "byte_ring.h"

namespace {

using drelko_core::platform::ByteRing;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t CAPACITY = 8;

// `count` bytes counting up from `first`. No case writes a 0, which is what the ring's
// unwritten bytes and the bytes pushed to move its start hold.
Bytes counting(std::size_t count, std::uint8_t first) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

Bytes pop(ByteRing& ring, std::size_t count) {
    Bytes bytes(count, 0xEE);
    EXPECT_TRUE(ring.pop(bytes)) << count << " bytes";
    return bytes;
}

// At each start, a header and a body pushed together come back as they were, peeked and
// popped. With them in the ring, a push of one byte more than the room left is refused whole
// (even when its first part alone would fit) and changes nothing; a push of exactly the room
// left is taken and comes back after them.
TEST(ByteRing, HeadersAndBodiesOverTheEndComeBackAsTheyWereAndAFullRingTakesNoMore) {
    const struct {
        std::size_t header, body;
    } cases[] = {{1, 0}, {1, 6}, {2, 3}, {2, 6}, {3, 5}, {4, 2}, {7, 1}, {5, 0}, {0, 8}};
    for (const auto& c : cases) {
        for (std::size_t start = 0; start < CAPACITY; ++start) {
            SCOPED_TRACE(testing::Message() << "header " << c.header << ", body " << c.body
                                            << ", starting at " << start);
            ByteRing ring(CAPACITY);
            const Bytes before(start, 0);
            ASSERT_TRUE(ring.push(before));
            ASSERT_EQ(pop(ring, start), before);

            const Bytes header = counting(c.header, 0x10);
            const Bytes body = counting(c.body, 0x20);
            ASSERT_TRUE(ring.push(header, body));
            const std::size_t room = CAPACITY - c.header - c.body;
            EXPECT_FALSE(ring.push(counting(room, 0x40), counting(1, 0x50)));
            EXPECT_FALSE(ring.push(counting(room + 1, 0x60)));
            EXPECT_EQ(ring.readable(), c.header + c.body);
            const Bytes rest = counting(room, 0x30);
            EXPECT_TRUE(ring.push(rest));
            EXPECT_EQ(ring.readable(), CAPACITY);

            Bytes peeked(c.header, 0xEE);
            EXPECT_TRUE(ring.peek(peeked));
            EXPECT_EQ(peeked, header);
            EXPECT_EQ(pop(ring, c.header), header);
            EXPECT_EQ(pop(ring, c.body), body);
            EXPECT_EQ(pop(ring, room), rest);
            EXPECT_EQ(ring.readable(), 0u);
        }
    }
}

} // namespace
