/*
 * Runs one helper thread that maps a buffer in, step by step, up to a target offset the writer
 * pushes forward. The mutex guards the offsets and the stop flag; the condition variable wakes the
 * helper for more work or to end.
 */
#include "runner/page_prefaulter.h"

#include <algorithm>

#include "runner/memory_advice.h"

namespace morvik::runner {

bool PagePrefaulter::start(char* base, std::size_t size) noexcept {
  stop();
  {
    std::lock_guard lock(mutex_);
    base_ = base;
    size_ = size;
    done_ = 0;
    target_ = std::min(size, kWindow);
    stopping_ = false;
  }
  try {
    worker_ = std::thread([this] { work(); });
  } catch (...) {  // no thread: the writer faults its pages itself
    return false;
  }
  return true;
}

void PagePrefaulter::advance(std::size_t end) noexcept {
  std::lock_guard lock(mutex_);
  const std::size_t wanted = std::min(size_, end + kWindow);
  if (wanted > target_) {
    target_ = wanted;
    changed_.notify_one();
  }
}

void PagePrefaulter::stop() noexcept {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_one();
  }
  worker_.join();
}

void PagePrefaulter::work() noexcept {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || done_ < target_; });
    if (stopping_) return;
    const std::size_t from = done_;
    const std::size_t to = std::min(target_, from + kStep);
    // Unlocked so that advance need not wait for the kernel; base_ cannot change meanwhile, as
    // start joins the old helper first.
    lock.unlock();
    populatePages(base_ + from, base_ + to);
    lock.lock();
    done_ = to;
  }
}

}  // namespace morvik::runner
