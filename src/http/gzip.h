// The gzip content coding (RFC 1952) through zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvik::http {

enum class GunzipStatus : std::uint8_t { ok, failed, tooLarge };

// Decodes a gzip body (RFC 1952), members that follow one another included,
// into out, with at most maxOut bytes of output. Zero bytes after the last
// member are accepted as padding; any other trailing bytes, an empty input
// or a truncated or corrupt member are failed; tooLarge as soon as decoding
// would give more than maxOut. On any status but ok out is left empty; only
// a lack of memory throws (std::bad_alloc). The output buffer never grows
// past maxOut + 1 bytes, whatever the input claims or expands to.
GunzipStatus gunzipAtMost(std::string_view in, std::string& out, std::size_t maxOut);

}  // namespace morvik::http
