// The gzip content coding (RFC 1952) through zlib.
#pragma once

#include <string>
#include <string_view>

namespace morvik::http {

// Decodes a gzip body (RFC 1952), members that follow one another included.
// On any failure returns false and leaves out empty. Zero bytes after the last
// member are accepted as padding; any other trailing bytes are a failure.
bool gunzip(std::string_view in, std::string& out);

}  // namespace morvik::http
