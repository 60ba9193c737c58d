// A copy of some bytes in a heap block of exactly their size, so that
// AddressSanitizer catches any read past the end of the input.
#pragma once

#include <cstring>
#include <memory>
#include <string_view>

namespace morvik::test {

class ExactBuffer {
 public:
  explicit ExactBuffer(std::string_view bytes)
      : size_(bytes.size()), data_(new char[bytes.size() == 0 ? 1 : bytes.size()]) {
    // An empty input still gets a block, but its view starts past the end.
    if (size_ > 0) std::memcpy(data_.get(), bytes.data(), size_);
  }
  std::string_view view() const { return {size_ == 0 ? data_.get() + 1 : data_.get(), size_}; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> data_;
};

}  // namespace morvik::test
