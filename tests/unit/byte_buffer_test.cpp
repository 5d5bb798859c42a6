#include <string.h>

#include "encoding/byte_buffer.h"
#include "tests/support/fixtures.h"

namespace {

class ByteBufferTest : public StandinTest {
  protected:
    ByteBufferTest() { bufferInit(&buffer); }
    ~ByteBufferTest() override { bufferFree(&buffer); }
    ByteBuffer buffer;
};

TEST_F(ByteBufferTest, FreshBufferHoldsNothing) {
    EXPECT_EQ(bufferData(&buffer), nullptr);
    EXPECT_EQ(buffer.capacity, 0u);
}

TEST_F(ByteBufferTest, ReservingZeroOnAFreshBufferAllocatesNothing) {
    EXPECT_EQ(bufferReserve(&buffer, 0), 1);
    EXPECT_EQ(bufferData(&buffer), nullptr);
    EXPECT_EQ(standinHeapStats().allocations, 0u);
}

TEST_F(ByteBufferTest, GrowsToExactlyTheSizeAskedAndNeverShrinks) {
    ASSERT_EQ(bufferReserve(&buffer, 10), 1);
    EXPECT_EQ(buffer.capacity, 10u);
    unsigned char* block = bufferData(&buffer);
    memcpy(block, "0123456789", 10);

    // A request below the capacity succeeds without moving the block, so pointers taken earlier
    // stay valid.
    EXPECT_EQ(bufferReserve(&buffer, 5), 1);
    EXPECT_EQ(buffer.capacity, 10u);
    EXPECT_EQ(bufferData(&buffer), block);

    ASSERT_EQ(bufferReserve(&buffer, 20), 1);
    EXPECT_EQ(buffer.capacity, 20u);
    EXPECT_EQ(memcmp(bufferData(&buffer), "0123456789", 10), 0);
    // Three reservations made two allocations: 10 and 20 each took a block, 5 took none. One live
    // block shows that the first was released once its contents had moved.
    EXPECT_EQ(standinHeapStats().allocations, 2u);
    EXPECT_EQ(standinHeapStats().live, 1);
}

TEST_F(ByteBufferTest, FreeIsHarmlessWhenEmptyOrRepeatedAndLeavesTheBufferUsable) {
    bufferFree(&buffer);
    ASSERT_EQ(bufferReserve(&buffer, 8), 1);
    bufferFree(&buffer);
    bufferFree(&buffer);
    EXPECT_EQ(bufferData(&buffer), nullptr);
    EXPECT_EQ(buffer.capacity, 0u);
    EXPECT_EQ(standinHeapStats().live, 0);
    ASSERT_EQ(bufferReserve(&buffer, 4), 1);
    EXPECT_EQ(buffer.capacity, 4u);
}

TEST_F(ByteBufferTest, ExhaustedHeapLeavesTheOldBlockAndContentsIntact) {
    ASSERT_EQ(bufferReserve(&buffer, 6), 1);
    memcpy(bufferData(&buffer), "intact", 6);
    // Kept to show that a refused growth leaves the address unchanged as well as the bytes.
    unsigned char* block = bufferData(&buffer);

    standinHeapFailNext(1);
    EXPECT_EQ(bufferReserve(&buffer, 100), 0);
    EXPECT_EQ(bufferData(&buffer), block);
    EXPECT_EQ(buffer.capacity, 6u);
    EXPECT_EQ(memcmp(block, "intact", 6), 0);
}

TEST_F(ByteBufferTest, ExhaustedHeapOnAFreshBufferLeavesItEmpty) {
    standinHeapFailNext(1);
    EXPECT_EQ(bufferReserve(&buffer, 1), 0);
    EXPECT_EQ(bufferData(&buffer), nullptr);
    EXPECT_EQ(buffer.capacity, 0u);
}

}  // namespace
