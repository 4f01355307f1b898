/*
 * Runs one end of a bounded channel on another thread to check ordering, blocking and shutdown.
 * The end handed over lives in that thread's closure, and dropping or replacing an end is what the
 * other side notices: recv() then gives an empty optional once the queue is drained, and send()
 * gives false. Tests that need a blocked sender fill the channel first, start the extra send,
 * sleep briefly and only then make room or remove the receiver.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "core/channel.hpp"

namespace quarno {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderThenEndsWhenTheSenderIsDropped) {
    auto [tx, rx] = bounded_channel<int>(2);
    std::thread producer([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(i));
    });
    std::vector<int> got;
    while (auto v = rx.recv()) got.push_back(*v);
    // Joining before the receive loop would hang: with room for 2 of the 100 items, the producer
    // needs this thread to keep receiving.
    producer.join();
    ASSERT_EQ(got.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
}

TEST(Channel, SendBlocksWhileFull) {
    auto [tx, rx] = bounded_channel<int>(2);
    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(tx.send(2));
    std::atomic<bool> third_sent{false};
    std::thread producer([&, tx = std::move(tx)]() mutable {
        tx.send(3);
        third_sent = true;
    });
    // If the producer starts late the check below still passes, so a slow machine weakens the test
    // but cannot fail it.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(third_sent.load());  // capacity 2: the third waits for room
    EXPECT_EQ(rx.recv(), 1);
    // Receiving 1 freed a slot, so send(3) can return. The join makes sure the flag is set before
    // it is read, and that the sender is gone before the last recv().
    producer.join();
    EXPECT_TRUE(third_sent.load());
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_EQ(rx.recv(), 3);
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, DroppingTheReceiverReleasesABlockedSender) {
    auto [tx, rx] = bounded_channel<int>(1);
    ASSERT_TRUE(tx.send(1));
    auto blocked = std::async(std::launch::async, [tx = std::move(tx)]() mutable { return tx.send(2); });
    std::this_thread::sleep_for(20ms);
    { auto gone = std::move(rx); }
    ASSERT_EQ(blocked.wait_for(60s), std::future_status::ready);
    EXPECT_FALSE(blocked.get());
}

// A sender replaced by assignment has left: its receiver must not wait for it
// forever. The receiving thread owns its end and is detached, so a fault shows
// as a failed wait rather than a hung test.
TEST(Channel, AssigningOverASenderClosesItsChannel) {
    auto [tx1, rx1] = bounded_channel<int>(2);
    auto [tx2, rx2] = bounded_channel<int>(2);
    // Queued before the sender is replaced, so the receiver must get 5 first and see the end only
    // afterwards.
    ASSERT_TRUE(tx1.send(5));
    std::promise<std::vector<int>> done;
    auto drained = done.get_future();
    std::thread([rx = std::move(rx1), done = std::move(done)]() mutable {
        std::vector<int> got;
        while (auto v = rx.recv()) got.push_back(*v);
        done.set_value(got);
    }).detach();
    tx1 = std::move(tx2);
    ASSERT_EQ(drained.wait_for(60s), std::future_status::ready) << "receiver stranded by a replaced sender";
    EXPECT_EQ(drained.get(), std::vector<int>{5});
    ASSERT_TRUE(tx1.send(6));  // now feeds the second channel
    EXPECT_EQ(rx2.recv(), 6);
}

TEST(Channel, AssigningOverAReceiverReleasesItsSender) {
    auto [tx1, rx1] = bounded_channel<int>(1);
    auto [tx2, rx2] = bounded_channel<int>(1);
    // This fills the only slot, so the send(2) on the other thread has to wait until rx1 is
    // replaced.
    ASSERT_TRUE(tx1.send(1));
    std::promise<bool> done;
    auto sent = done.get_future();
    std::thread([tx = std::move(tx1), done = std::move(done)]() mutable { done.set_value(tx.send(2)); }).detach();
    std::this_thread::sleep_for(20ms);
    rx1 = std::move(rx2);
    ASSERT_EQ(sent.wait_for(60s), std::future_status::ready) << "sender stranded by a replaced receiver";
    EXPECT_FALSE(sent.get());
}

}  // namespace
}  // namespace quarno
