/*
 * Checks a blocking hand-over queue with real threads: send holds its caller until the value is
 * taken, and close releases whoever waits. Sleeps only make it likely that the other thread has
 * blocked by then. The threads use the queue by reference, so they are joined before it goes out
 * of scope.
 */
#include "queue/rendezvous.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace morvik::queue {
namespace {

using namespace std::chrono_literals;

TEST(Rendezvous, SendCompletesOnlyWhenTaken) {
  Rendezvous<std::string> queue;
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    queue.send("hello");
    sent = true;
  });
  // A sender that starts late cannot fail the next check, as sent is then still false.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(queue.receive(), "hello");
  sender.join();
  EXPECT_TRUE(sent.load());
}

TEST(Rendezvous, ValuesArriveInOrderFromOneSender) {
  Rendezvous<int> queue;
  std::thread sender([&] {
    for (int i = 0; i < 100; ++i) queue.send(i);
    queue.close();
  });
  for (int i = 0; i < 100; ++i) EXPECT_EQ(queue.receive(), i);
  EXPECT_EQ(queue.receive(), std::nullopt);
  sender.join();
}

TEST(Rendezvous, ReceiveAfterCloseSaysSo) {
  Rendezvous<int> queue;
  queue.close();
  EXPECT_EQ(queue.receive(), std::nullopt);
  EXPECT_EQ(queue.receive(), std::nullopt);
}

TEST(Rendezvous, CloseWakesABlockedReceiver) {
  Rendezvous<int> queue;
  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    queue.close();
  });
  EXPECT_EQ(queue.receive(), std::nullopt);
  closer.join();
}

TEST(Rendezvous, CloseReleasesABlockedSender) {
  Rendezvous<int> queue;
  std::thread sender([&] { queue.send(1); });
  std::this_thread::sleep_for(20ms);
  queue.close();
  sender.join();
  EXPECT_EQ(queue.receive(), std::nullopt);
}

TEST(Rendezvous, ManySendersEachValueTakenOnce) {
  Rendezvous<int> queue;
  std::vector<std::thread> senders;
  for (int i = 0; i < 8; ++i) senders.emplace_back([&, i] { queue.send(i); });
  int seen = 0;
  // Senders arrive in no fixed order, so each value sets its own bit. Taking 3 twice and 5 never
  // would give 0xdf, not 0xff.
  for (int i = 0; i < 8; ++i) seen |= 1 << *queue.receive();
  for (auto& t : senders) t.join();
  EXPECT_EQ(seen, 0xff);
}

}  // namespace
}  // namespace morvik::queue
