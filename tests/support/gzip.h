// Compressing test bodies as gzip members with zlib.
#pragma once

#include <string>
#include <string_view>

namespace morvik::test {

struct GzipOptions {
  int level = -1;                  // zlib's level; -1 is its default
  const char* fileName = nullptr;  // with a header CRC too when set
};

// One gzip member holding data, made with zlib's deflate in gzip mode.
std::string gzipMember(std::string_view data, GzipOptions options = {});

}  // namespace morvik::test
