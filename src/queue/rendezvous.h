// A queue with no capacity: send hands a value straight to a receiver and
// returns only once a receiver has taken it. The driver and its action tasks
// meet on such queues, so a task's answer is never left in a buffer and the
// driver always knows which step a value belongs to.
//
// close marks the end: a receive after close (once no value is on offer)
// returns nothing. A send after close is dropped.
#pragma once

#include <condition_variable>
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
    std::optional<T> value = std::move(slot_);
    slot_.reset();
    offered_ = false;
    ++taken_;
    changed_.notify_all();
    return value;
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> slot_;
  bool offered_ = false;
  bool closed_ = false;
  unsigned long offers_ = 0;
  unsigned long taken_ = 0;
};

}  // namespace morvik::queue
