// The gzip content coding (RFC 1952) through zlib.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvik::http {

// Decodes a gzip body (RFC 1952), members that follow one another included.
// On any failure returns false and leaves out empty; only a lack of memory
// throws (std::bad_alloc). Zero bytes after the last
// member are accepted as padding; any other trailing bytes are a failure.
bool gunzip(std::string_view in, std::string& out);

enum class GunzipStatus { ok, failed, tooLarge };

// gunzip with at most maxOut bytes of output: tooLarge as soon as decoding
// would give more (out is then left empty too). The output buffer never
// grows past maxOut + 1 bytes, whatever the input claims or expands to.
GunzipStatus gunzipAtMost(std::string_view in, std::string& out, std::size_t maxOut);

}  // namespace morvik::http
