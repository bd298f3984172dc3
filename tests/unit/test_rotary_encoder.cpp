// The quadrature decoder's transitions, fed state by state as the edge
// interrupt feeds them.
#include <gtest/gtest.h>

#include <initializer_list>

#include "shared-bindings/rotaryio/IncrementalEncoder.h"

namespace {

struct Decoder : ::testing::Test {
    rotaryio_incrementalencoder_obj_t encoder = {};

    void start(uint8_t state, int divisor) {
        encoder.state = state;
        encoder.sub_count = 0;
        encoder.position = 0;
        common_hal_rotaryio_incrementalencoder_set_divisor(&encoder, divisor);
    }
    void feed(std::initializer_list<uint8_t> states) {
        for (uint8_t s : states) {
            common_hal_rotaryio_incrementalencoder_update(&encoder, s);
        }
    }
};

// Every (old, new) pair from rest, with divisor 1, counts what the table
// says: one step along 00 -> 10 -> 11 -> 01 -> 00, minus one against it,
// nothing for no change or a two-bit jump.
TEST_F(Decoder, EachTransitionOfTheTable) {
    const int expected[16] = {0, -1, +1, 0, +1, 0, 0, -1, -1, 0, 0, +1, 0, +1, -1, 0};
    for (uint8_t old_state = 0; old_state < 4; old_state++) {
        for (uint8_t new_state = 0; new_state < 4; new_state++) {
            start(old_state, 1);
            feed({new_state});
            EXPECT_EQ(encoder.position, expected[old_state * 4 + new_state]) << (int)old_state << "->" << (int)new_state;
            EXPECT_EQ(encoder.state, new_state);
            EXPECT_EQ(encoder.sub_count, 0);
        }
    }
}

TEST_F(Decoder, FullCyclesWithEachDivisor) {
    struct {
        int divisor;
        int forward_per_cycle;
    } cases[] = {{4, 1}, {2, 2}, {1, 4}};
    for (auto c : cases) {
        start(0b00, c.divisor);
        feed({0b10, 0b11, 0b01, 0b00});
        EXPECT_EQ(encoder.position, c.forward_per_cycle) << c.divisor;
        feed({0b01, 0b11, 0b10, 0b00});
        feed({0b01, 0b11, 0b10, 0b00});
        EXPECT_EQ(encoder.position, -c.forward_per_cycle) << c.divisor;
        EXPECT_EQ(encoder.sub_count, 0);
    }
}

TEST_F(Decoder, GlitchLeavesCountsAlone) {
    start(0b00, 4);
    feed({0b10});
    EXPECT_EQ(encoder.sub_count, 1);
    // 10 -> 01 and back are two-bit jumps.
    feed({0b01, 0b10});
    EXPECT_EQ(encoder.sub_count, 1);
    EXPECT_EQ(encoder.position, 0);
    start(0b00, 4);
    feed({0b11});
    EXPECT_EQ(encoder.sub_count, 0);
    EXPECT_EQ(encoder.position, 0);
}

// Bounce on an edge goes back and forth; the settled count is the same.
TEST_F(Decoder, BounceCancelsOut) {
    start(0b00, 4);
    feed({0b10, 0b00, 0b10, 0b00, 0b10, 0b11, 0b01, 0b11, 0b01, 0b00});
    EXPECT_EQ(encoder.position, 1);
    EXPECT_EQ(encoder.sub_count, 0);
}

// A partial turn in one direction is undone by going back, not counted.
TEST_F(Decoder, HalfDetentAndBack) {
    start(0b00, 4);
    feed({0b10, 0b11, 0b10, 0b00});
    EXPECT_EQ(encoder.position, 0);
    EXPECT_EQ(encoder.sub_count, 0);
}

TEST_F(Decoder, PositionWrittenThenTurned) {
    start(0b00, 4);
    common_hal_rotaryio_incrementalencoder_set_position(&encoder, 100);
    feed({0b10, 0b11, 0b01, 0b00});
    EXPECT_EQ(common_hal_rotaryio_incrementalencoder_get_position(&encoder), 101);
}

}  // namespace
