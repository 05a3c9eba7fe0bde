#include "platform/processors.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>

namespace processors_test {

using kivora_platform::usable_processor_count;

TEST(UsableProcessors, FollowTheThreadsAffinityMask) {
    cpu_set_t original;
    CPU_ZERO(&original);
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    const std::size_t all = usable_processor_count();
    EXPECT_GE(all, 1u);
    EXPECT_LE(all, std::thread::hardware_concurrency());

    // Narrowed to the first processor it may use, the thread counts one.
    int first = 0;
    while (!CPU_ISSET(first, &original)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const std::size_t narrowed = usable_processor_count();
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(narrowed, 1u);
    EXPECT_EQ(usable_processor_count(), all);
}

} // namespace processors_test
