// A process-wide pool of reusable objects, safe to use from several tasks.
// take() hands out a pooled object, or a new one when the pool is empty;
// giveBack() clears the object (T::clear) and keeps it for the next taker.
// Pools are made once and never destroyed, like the client they serve.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace morvik::probes {

template <class T>
class ObjectPool {
 public:
  T* take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        T* object = free_.back().release();
        free_.pop_back();
        return object;
      }
    }
    return new T();
  }

  void giveBack(T* object) {
    if (object == nullptr) return;
    std::unique_ptr<T> owned(object);
    owned->clear();
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(owned));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<T>> free_;
};

}  // namespace morvik::probes
