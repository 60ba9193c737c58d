// A copy of some bytes in a heap block of exactly their size, so that a read
// past the end is caught by AddressSanitizer.
#pragma once

#include <cstring>
#include <memory>
#include <string_view>

namespace morvik::test {

class ExactBuffer {
 public:
  explicit ExactBuffer(std::string_view bytes) : size_(bytes.size()), data_(new char[bytes.size() ? bytes.size() : 1]) {
    if (size_ != 0) std::memcpy(data_.get(), bytes.data(), size_);
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> data_;
};

}  // namespace morvik::test
