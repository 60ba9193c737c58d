#include "queue/rendezvous.h"

#include <fcntl.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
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

// receiveUnless: a value, a call to give up (before or during the wait), a
// deadline. Whatever it gives up on stays on offer for the next receive.
TEST(RendezvousUnless, TakesAValueLikeReceive) {
  Rendezvous<std::string> queue;
  std::thread sender([&] { queue.send("answer"); });
  EXPECT_EQ(queue.receiveUnless([] { return false; }, std::nullopt), "answer");
  sender.join();
}

TEST(RendezvousUnless, WakeAfterGivingUpEndsTheWait) {
  Rendezvous<int> queue;
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop = true;
    queue.wake();
  });
  EXPECT_EQ(queue.receiveUnless([&] { return stop.load(); }, std::nullopt), std::nullopt);
  stopper.join();
  // A late sender still meets the next receiver.
  std::thread sender([&] { queue.send(7); });
  EXPECT_EQ(queue.receive(), 7);
  sender.join();
}

TEST(RendezvousUnless, GivenUpBeforeTheWaitReturnsAtOnce) {
  Rendezvous<int> queue;
  EXPECT_EQ(queue.receiveUnless([] { return true; }, std::nullopt), std::nullopt);
}

TEST(RendezvousUnless, AValueOnOfferIsTakenEvenWhenGivingUp) {
  Rendezvous<int> queue;
  std::thread sender([&] { queue.send(3); });
  // Each call gives up at once unless the sender's offer is already made.
  std::optional<int> value;
  for (int i = 0; i < 10000 && !value; ++i) {
    value = queue.receiveUnless([] { return true; }, std::nullopt);
    if (!value) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(value, 3);
  if (!value) queue.close();  // let the sender go
  sender.join();
}

TEST(RendezvousUnless, DeadlineEndsTheWaitAndKeepsTheQueue) {
  Rendezvous<int> queue;
  EXPECT_EQ(queue.receiveUnless([] { return false; }, std::chrono::steady_clock::now() + 20ms), std::nullopt);
  EXPECT_EQ(queue.receiveUnless([] { return false; }, std::chrono::steady_clock::now() - 1s), std::nullopt);
  std::thread sender([&] { queue.send(5); });
  EXPECT_EQ(queue.receive(), 5);
  sender.join();
}

TEST(RendezvousUnless, CloseEndsTheWait) {
  Rendezvous<int> queue;
  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    queue.close();
  });
  EXPECT_EQ(queue.receiveUnless([] { return false; }, std::nullopt), std::nullopt);
  closer.join();
}

// The wake-up descriptor: readable after a wake(), from another thread too,
// until it is read empty; a wake() before it was asked for leaves no mark.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

TEST(RendezvousWakeFd, ReadableAfterEachWakeUntilReadEmpty) {
  Rendezvous<int> queue;
  queue.wake();
  const int fd = queue.wakeFd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(queue.wakeFd(), fd);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_FALSE(readable(fd));
  std::thread waker([&] {
    queue.wake();
    queue.wake();
  });
  waker.join();
  EXPECT_TRUE(readable(fd));
  std::uint64_t count = 0;
  EXPECT_EQ(::read(fd, &count, sizeof count), static_cast<ssize_t>(sizeof count));
  EXPECT_EQ(count, 2U);
  EXPECT_FALSE(readable(fd));
}

}  // namespace
}  // namespace morvik::queue
