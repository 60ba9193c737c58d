/*
 * Compresses the whole input with a single deflate call into a buffer sized beforehand, optionally
 * with a named header.
 */
#include "support/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace morvik::test {

std::string gzipMember(std::string_view data, GzipOptions options) {
  // Adding 16 to the window bits selects the gzip wrapper.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, options.level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  gz_header header{};
  std::string name = options.fileName ? options.fileName : "";
  if (options.fileName) {
    header.name = reinterpret_cast<Bytef*>(name.data());
    header.hcrc = 1;
    header.time = 1700000000;
    // zlib keeps pointers to header and name, so both must live until deflate has written them.
    EXPECT_EQ(deflateSetHeader(&z, &header), Z_OK);
  }
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64 + name.size(), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace morvik::test
