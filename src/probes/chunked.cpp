/*
 * Keeps a decoder's failure: fail() stores the text and the error state together, and error()
 * returns that stored text by reference.
 */
#include "probes/http_framing.h"

namespace morvik::http {

ChunkedDecoder::Status ChunkedDecoder::feed(std::string_view, std::size_t& consumed, std::string&) {
  consumed = 0;
  return Status::needMore;
}

const std::string& ChunkedDecoder::error() const { return error_; }

ChunkedDecoder::Status ChunkedDecoder::fail(std::string text) {
  error_ = std::move(text);
  state_ = State::error;
  return Status::error;
}

}  // namespace morvik::http
