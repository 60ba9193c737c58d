// Maps in the pages of a large buffer on a helper thread, a window ahead of
// the thread that writes it, so that the kernel clears fresh pages on one
// CPU while the writer copies data on another. Pure advice like
// populatePages: the contents never change, and a page the helper has not
// reached yet is simply faulted in by the writer as usual, so correctness
// never depends on the helper's pace.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace morvik::runner {

class PagePrefaulter {
 public:
  // How far ahead of the writer pages are mapped in, and in what steps.
  static constexpr std::size_t kWindow = 32 * 1024 * 1024;
  static constexpr std::size_t kStep = 4 * 1024 * 1024;

  PagePrefaulter() = default;
  PagePrefaulter(const PagePrefaulter&) = delete;
  PagePrefaulter& operator=(const PagePrefaulter&) = delete;
  ~PagePrefaulter() { stop(); }

  // Stops any helper, then starts one for [base, base + size) with the writer
  // at offset 0. Returns false when no thread could be started.
  bool start(char* base, std::size_t size) noexcept;

  // The writer will write up to offset `end`: keep pages up to end + kWindow
  // mapped in.
  void advance(std::size_t end) noexcept;

  bool running() const { return worker_.joinable(); }

  // Ends the helper and waits for it; the buffer may be freed afterwards.
  void stop() noexcept;

 private:
  void work() noexcept;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread worker_;
  char* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t done_ = 0;    // mapped in below this offset
  std::size_t target_ = 0;  // wanted below this offset
  bool stopping_ = false;
};

}  // namespace morvik::runner
