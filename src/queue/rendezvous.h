// A queue with no capacity: send hands a value straight to a receiver and
// returns only once a receiver has taken it. The driver and its action tasks
// meet on such queues, so a task's answer is never left in a buffer and the
// driver always knows which step a value belongs to.
//
// close marks the end: a receive after close (once no value is on offer)
// returns nothing. A send after close is dropped.
//
// receiveUnless is a receive that can be called off: it also returns nothing
// once the caller's giveUp() holds or its deadline has passed. giveUp is
// evaluated under the queue's lock each time the queue is woken; whoever
// changes what it reads calls wake() afterwards, from any thread, so the
// change is never missed. A caller that waits in poll instead (on a child's
// pipe, say) sees the same wake-ups on wakeFd().
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace morvik::queue {

template <class T>
class Rendezvous {
 public:
  Rendezvous() = default;
  Rendezvous(const Rendezvous&) = delete;
  Rendezvous& operator=(const Rendezvous&) = delete;
  ~Rendezvous() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  // Blocks until a receiver has taken value. Senders take turns.
  void send(T value) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !offered_ || closed_; });
    if (closed_) return;
    slot_.emplace(std::move(value));
    offered_ = true;
    const unsigned long ticket = ++offers_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return taken_ >= ticket || closed_; });
    if (taken_ < ticket) {  // closed while on offer: withdraw it
      slot_.reset();
      offered_ = false;
      changed_.notify_all();
    }
  }

  // Blocks until a value is on offer and takes it, or returns nothing once
  // the queue is closed.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return offered_ || closed_; });
    if (!offered_) return std::nullopt;
    return takeLocked();
  }

  // Like receive, but also returns nothing once giveUp() holds or, when there
  // is a deadline, once it has passed. A value on offer is taken even then.
  template <class GiveUp>
  std::optional<T> receiveUnless(GiveUp giveUp, std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return offered_ || closed_ || giveUp(); };
    if (deadline) {
      changed_.wait_until(lock, *deadline, ready);
    } else {
      changed_.wait(lock, ready);
    }
    if (!offered_) return std::nullopt;
    return takeLocked();
  }

  // Wakes every receiveUnless to look at its giveUp again, and makes
  // wakeFd() readable.
  void wake() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
    if (wakeFd_ >= 0) {
      const std::uint64_t one = 1;
      // Fails only when the count is full: readable all the same.
      [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    }
  }

  // A descriptor (an eventfd, non-blocking, close-on-exec, made on the first
  // call) that every wake() from then on makes readable, for a caller that
  // waits in poll: it reads the descriptor empty before it looks at what its
  // giveUp reads, so that no wake is lost. -1 when none could be made.
  int wakeFd() {
    std::lock_guard lock(mutex_);
    if (wakeFd_ < 0 && !wakeFdTried_) {
      wakeFdTried_ = true;
      wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    return wakeFd_;
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  std::optional<T> takeLocked() {
    std::optional<T> value = std::move(slot_);
    slot_.reset();
    offered_ = false;
    ++taken_;
    changed_.notify_all();
    return value;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> slot_;
  bool offered_ = false;
  bool closed_ = false;
  unsigned long offers_ = 0;
  unsigned long taken_ = 0;
  int wakeFd_ = -1;
  bool wakeFdTried_ = false;
};

}  // namespace morvik::queue
