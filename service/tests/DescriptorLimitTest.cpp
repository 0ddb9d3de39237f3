#include <gtest/gtest.h>

#include "service/DescriptorLimit.h"

namespace {

TEST(DescriptorLimit, TheConnectionCapLeavesRoomForTheServiceItself) {
    struct Case {
        std::size_t descriptors;
        unsigned threads;
        std::size_t requested;
        std::size_t cap;
    };
    const Case cases[] = {
        {20000, 15, 0, 20000 - 32 - 60},  // as many as fit
        {20000, 15, 1000, 1000},          // asked for fewer
        {20000, 15, 50000, 20000 - 92},   // asked for more than fit
        {1024, 1, 0, 1024 - 36},
        {40, 2, 0, 1},  // nothing fits: one connection still serves
        {40, 2, 7, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(service::ConnectionCap(c.descriptors, c.threads, c.requested), c.cap)
            << c.descriptors << " " << c.threads << " " << c.requested;
}

}  // namespace
