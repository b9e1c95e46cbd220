/*
 * Checks a bounded byte ring that is filled with append and emptied with drain. Append takes what
 * fits and returns that count; drain hands out up to 32 bytes, oldest first, and returns 0 once
 * the ring is empty. The tests store counting patterns and compare what comes out with the same
 * pattern, so a lost or misplaced byte shows.
 */
#include "core/serial/rx_ring.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// Values wrap after 255, so long sequences repeat every 256 bytes.
std::vector<std::uint8_t> sequence(int n, int start = 0) {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), static_cast<std::uint8_t>(start));
    return v;
}

TEST(RxRing, HoldsAtMost4095BytesAndDropsTheRest) {
    RxRing ring;
    const auto data = sequence(5000);
    EXPECT_EQ(ring.append(data.data(), 4095), 4095);
    EXPECT_EQ(ring.size(), 4095);
    EXPECT_EQ(ring.append(data.data(), 10), 0);
    // Stored bytes are never overwritten: the oldest come out first.
    std::uint8_t out[32];
    ASSERT_EQ(ring.drain(out), 32);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 32), sequence(32));
}

TEST(RxRing, AppendReturnsWhatFitWhenNearlyFull) {
    RxRing ring;
    const auto data = sequence(4095);
    ASSERT_EQ(ring.append(data.data(), 4090), 4090);
    // 4095 - 4090 leaves room for 5 of the 10.
    EXPECT_EQ(ring.append(data.data(), 10), 5);
}

TEST(RxRing, DrainTakes32AtATime) {
    RxRing ring;
    std::uint8_t out[32];
    EXPECT_EQ(ring.drain(out), 0);
    const auto data = sequence(40, 100);
    ASSERT_EQ(ring.append(data.data(), 40), 40);
    ASSERT_EQ(ring.drain(out), 32);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 32), sequence(32, 100));
    ASSERT_EQ(ring.drain(out), 8);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8), sequence(8, 132));
    EXPECT_EQ(ring.drain(out), 0);
}

TEST(RxRing, NonPositiveCountChangesNothing) {
    RxRing ring;
    const std::uint8_t byte = 7;
    for (int count : {0, -1, -4096}) {
        EXPECT_EQ(ring.append(&byte, count), 0) << count;
        EXPECT_EQ(ring.size(), 0) << count;
    }
}

TEST(RxRing, KeepsOrderAcrossTheWrap) {
    RxRing ring;
    const auto data = sequence(4000);
    ring.append(data.data(), 4000);
    std::uint8_t out[32];
    // 4000 / 32 is exactly 125 drains, which leaves the ring empty but its positions far along, so
    // the next 200 bytes must wrap.
    for (int i = 0; i < 4000 / 32; ++i)
        ring.drain(out);
    const auto next = sequence(200, 1);
    ASSERT_EQ(ring.append(next.data(), 200), 200); // crosses the end of the storage
    std::vector<std::uint8_t> got;
    int n;
    while ((n = ring.drain(out)) > 0)
        got.insert(got.end(), out, out + n);
    EXPECT_EQ(got, next);
}

TEST(RxRing, ClearEmptiesIt) {
    RxRing ring;
    const auto data = sequence(4095);
    ring.append(data.data(), 100);
    ring.clear();
    std::uint8_t out[32];
    EXPECT_EQ(ring.drain(out), 0);
    // The full capacity is back, not just the part behind the cleared 100 bytes.
    EXPECT_EQ(ring.append(data.data(), 4095), 4095);
}

} // namespace
