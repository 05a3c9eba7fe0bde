/*
 * Checks what a task's future holds, how a full queue and a shutdown behave, and that submissions
 * from several threads are not lost. A future yields an expected, so a task that throws reaches
 * the caller as error text built from its label. The shutdown test needs its steps in order: hold
 * the worker, fill the queue, let the worker go, shut down.
 */
#include "base/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace thread_pool_test {

namespace {

using kivora_base::ThreadPool;

TEST(ThreadPool, RunsTasksAndTurnsExceptionsIntoErrors) {
    ThreadPool pool(2, 4);
    auto plain = pool.submit([] { return 6 * 7; }, "the sum");
    auto failing = pool.submit([]() -> int { throw std::runtime_error("disk on fire"); }, "the page scan");
    auto odd = pool.submit([]() -> int { throw 42; }, "the odd task");
    // A task that already returns an expected is not wrapped in a second one: its error arrives
    // unchanged, without the label.
    auto own =
        pool.submit([]() -> std::expected<int, std::string> { return std::unexpected("own error"); }, "x");
    auto nothing = pool.submit([] {}, "the void task");
    EXPECT_EQ(plain.get(), 42);
    EXPECT_EQ(failing.get().error(), "the page scan stopped unexpectedly: disk on fire");
    EXPECT_EQ(odd.get().error(), "the odd task stopped unexpectedly: unknown error");
    EXPECT_EQ(own.get().error(), "own error");
    EXPECT_TRUE(nothing.get().has_value());
}

TEST(ThreadPool, BoundsTheQueueAndDrainsItOnShutdown) {
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<int> done{0};
    ThreadPool pool(1, 2);
    auto first = pool.submit(
        [&] {
            started = true;
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++done;
        },
        "first");
    // Until the worker has taken the first task, that task may still fill one of the two queue
    // places, and the third could be refused.
    while (!started.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The only worker is busy: exactly two tasks fit in the queue.
    auto second = pool.try_submit([&] { ++done; }, "second");
    auto third = pool.try_submit([&] { ++done; }, "third");
    auto fourth = pool.try_submit([&] { ++done; }, "fourth");
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(third.has_value());
    EXPECT_FALSE(fourth.has_value());
    // Must come before shutdown(), which waits for the first task, and that task loops until
    // release is set.
    release = true;
    pool.shutdown(); // finishes what was queued
    EXPECT_EQ(done.load(), 3);
    EXPECT_TRUE(first.get().has_value());
    EXPECT_TRUE(second->get().has_value());
    EXPECT_TRUE(third->get().has_value());
    auto late = pool.submit([] { return 1; }, "the late task");
    EXPECT_EQ(late.get().error(), "the late task could not start: the worker pool is shut down");
}

TEST(ThreadPool, ManyTasksFromSeveralThreads) {
    auto created = ThreadPool::create(3, 8);
    ASSERT_TRUE(created.has_value());
    ThreadPool& pool = **created;
    std::atomic<int> sum{0};
    std::vector<std::thread> producers;
    // One vector per producer, so push_back needs no lock; they are read after the joins.
    std::vector<std::future<std::expected<void, std::string>>> futures[4];
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([&, p] {
            // 1,000 tasks in all meet a queue of 8 and none may fail, so submit has to wait for
            // room where try_submit refuses.
            for (int k = 0; k < 250; ++k)
                futures[p].push_back(pool.submit([&sum, k] { sum += k; }, "add"));
        });
    for (auto& t : producers)
        t.join();
    for (auto& fs : futures)
        for (auto& f : fs)
            EXPECT_TRUE(f.get().has_value());
    EXPECT_EQ(sum.load(), 4 * (249 * 250 / 2));
}

} // namespace

} // namespace thread_pool_test
