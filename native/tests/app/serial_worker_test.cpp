/*
 * Checks the serial worker's behaviour through its post call and its destructor. Tasks run one at
 * a time on a thread other than the poster's, in posting order for each posting thread. Post
 * returns without waiting for running tasks, a task that throws is discarded before the next one
 * runs, and a task may post to its own worker. Most tests put the worker in an inner block, so its
 * destruction runs the queued tasks before the results are read; that is why plain vectors can be
 * checked afterwards without a lock.
 */
#include "app/serial_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velmora {
namespace {

TEST(SerialWorker, RunsTasksOneAtATimeInPostingOrderOffThePostingThread) {
    std::vector<int> order;
    // Counts the task bodies in progress; a task that finds a nonzero count before adding itself
    // means two bodies overlapped.
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> on_posting_thread{false};
    const std::thread::id poster = std::this_thread::get_id();
    {
        SerialWorker worker;
        // 200 tasks give a worker that ran tasks concurrently or out of order many chances to show
        // it.
        for (int i = 0; i < 200; ++i) {
            worker.post([&, i] {
                if (running.fetch_add(1) != 0) {
                    overlapped = true;
                }
                if (std::this_thread::get_id() == poster) {
                    on_posting_thread = true;
                }
                order.push_back(i); // only this worker's thread touches it
                running.fetch_sub(1);
            });
        }
    } // the destructor runs what is still queued
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(on_posting_thread);
}

TEST(SerialWorker, KeepsEachPostersOrderWhenSeveralThreadsPost) {
    constexpr int posters = 4;
    constexpr int per_poster = 250;
    // One vector per poster, written only by that poster's tasks; tasks run one at a time, so no
    // lock is needed. Only order within each poster is checked, because the interleaving across
    // posters depends on scheduling.
    std::vector<std::vector<int>> seen(posters);
    {
        SerialWorker worker;
        std::vector<std::thread> threads;
        for (int p = 0; p < posters; ++p) {
            threads.emplace_back([&worker, &seen, p] {
                for (int i = 0; i < per_poster; ++i) {
                    worker.post([&seen, p, i] { seen[static_cast<std::size_t>(p)].push_back(i); });
                }
            });
        }
        // Joining the posters before the worker leaves scope puts all 1000 posts in the queue
        // before the destructor runs them.
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    for (const std::vector<int>& one : seen) {
        ASSERT_EQ(one.size(), static_cast<std::size_t>(per_poster));
        for (int i = 0; i < per_poster; ++i) {
            EXPECT_EQ(one[static_cast<std::size_t>(i)], i);
        }
    }
}

TEST(SerialWorker, PostReturnsWhileAnEarlierTaskStillRuns) {
    std::promise<void> release;
    // A shared_future can be copied into the task, which blocks on it until release is set and so
    // keeps the worker busy.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> done{0};
    SerialWorker worker;
    worker.post([released, &done] {
        released.wait();
        ++done;
    });
    worker.post([&done] { ++done; });
    EXPECT_EQ(done.load(), 0); // both posts came back with the first task still waiting
    release.set_value();
    // The worker outlives this check and nothing else signals completion, so spin until both tasks
    // have run.
    while (done.load() != 2) {
        std::this_thread::yield();
    }
}

TEST(SerialWorker, ATaskThatThrowsIsDroppedAndTheNextOneRuns) {
    bool ran_after = false;
    // Moved into the throwing task; once that task is destroyed the weak_ptr expires, so the next
    // task can tell whether the thrown task's captures were released before it ran.
    auto dropped_with_task = std::make_shared<int>(0);
    std::weak_ptr<int> watch = dropped_with_task;
    {
        SerialWorker worker;
        worker.post([held = std::move(dropped_with_task)] { throw std::runtime_error("lost"); });
        worker.post([&ran_after, &watch] { ran_after = watch.expired(); });
    }
    EXPECT_TRUE(ran_after) << "the next task runs, after the thrown one has released what it held";
}

TEST(SerialWorker, ATaskMayPostToItsOwnWorker) {
    std::vector<int> order;
    std::promise<void> release;
    {
        SerialWorker worker;
        // Held until the three tasks are queued, so that the posted one can only come after them.
        worker.post([released = release.get_future()]() mutable { released.wait(); });
        worker.post([&] {
            order.push_back(1);
            // Posted from the worker's own thread while task 2 is already queued, so it must run
            // after 2; running it inline here would give 1, 3, 2.
            worker.post([&] { order.push_back(3); });
        });
        worker.post([&] { order.push_back(2); });
        release.set_value();
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

} // namespace
} // namespace velmora
