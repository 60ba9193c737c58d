// The chunked transfer coding, decoded as a byte-wise state machine over the
// framing and bulk copies of the chunk data, so the result is the same for
// any split of the input into pieces.
//
// A size line is hex digits (at most kMaxChunkSizeDigits), then optionally
// blanks and ";" with extensions, which are passed over unread, then CR LF or
// a bare LF. Blanks after the size must lead to ";". The blanks and the
// extensions together count towards kMaxChunkExtensionBytes, so no part of a
// size line is read without limit. After the data of a
// chunk comes CR LF or LF. The last chunk (size 0) is followed by trailer
// lines, passed over, and an empty line.
#include "http/chunked.h"

namespace morvik::http {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

ChunkedDecoder::Status ChunkedDecoder::feed(std::string_view in, std::size_t& consumed, std::string& out) {
  std::size_t i = 0;
  auto stop = [&](Status s) {
    consumed = i;
    return s;
  };
  if (state_ == State::error) return stop(Status::error);
  while (i < in.size()) {
    if (state_ == State::done) return stop(Status::done);
    if (state_ == State::data) {
      std::size_t left = in.size() - i;
      std::size_t n = remaining_ < left ? static_cast<std::size_t>(remaining_) : left;
      out.append(in.data() + i, n);
      i += n;
      remaining_ -= n;
      if (remaining_ == 0) state_ = State::dataCr;
      continue;
    }
    if (frame(in[i++]) == Status::error) return stop(Status::error);
  }
  return stop(state_ == State::done ? Status::done : Status::needMore);
}

ChunkedDecoder::Status ChunkedDecoder::frame(char c) {
  switch (state_) {
    case State::size: return sizeByte(c);
    case State::sizeBlank:
    case State::extension:
    case State::sizeLf: return sizeLineByte(c);
    case State::dataCr:
    case State::dataLf: return dataEndByte(c);
    case State::trailerStart:
    case State::trailerLine:
    case State::trailerLf:
    case State::finalLf: return trailerByte(c);
    case State::data:
    case State::done:
    case State::error: break;
  }
  return Status::needMore;
}

ChunkedDecoder::Status ChunkedDecoder::sizeByte(char c) {
  int v = hexValue(c);
  if (v >= 0) {
    if (digits_ == kMaxChunkSizeDigits) return fail("chunk size has too many hex digits");
    remaining_ = remaining_ * 16 + static_cast<std::uint64_t>(v);
    ++digits_;
    return Status::needMore;
  }
  if (digits_ == 0) return fail("missing chunk size");
  if (c == ' ' || c == '\t') {
    state_ = State::sizeBlank;
    ++lineBytes_;
  } else if (c == ';') {
    state_ = State::extension;
  } else if (c == '\r') {
    state_ = State::sizeLf;
  } else if (c == '\n') {
    state_ = remaining_ == 0 ? State::trailerStart : State::data;
  } else {
    return fail("invalid byte in chunk size");
  }
  return Status::needMore;
}

ChunkedDecoder::Status ChunkedDecoder::sizeLineByte(char c) {
  switch (state_) {
    case State::sizeBlank:
      if (c == ';') {
        state_ = State::extension;
      } else if (c != ' ' && c != '\t') {
        return fail("invalid byte after chunk size");
      } else if (++lineBytes_ > kMaxChunkExtensionBytes) {
        return fail("chunk size line too long");
      }
      break;
    case State::extension:
      if (c == '\r') {
        state_ = State::sizeLf;
      } else if (c == '\n') {
        state_ = remaining_ == 0 ? State::trailerStart : State::data;
      } else if (c != '\t' && isControl(static_cast<unsigned char>(c))) {
        return fail("control byte in chunk extensions");
      } else if (++lineBytes_ > kMaxChunkExtensionBytes) {
        return fail("chunk extensions too long");
      }
      break;
    default:  // State::sizeLf
      if (c != '\n') return fail("CR without LF after chunk size");
      state_ = remaining_ == 0 ? State::trailerStart : State::data;
      break;
  }
  return Status::needMore;
}

ChunkedDecoder::Status ChunkedDecoder::dataEndByte(char c) {
  if (state_ == State::dataCr && c == '\r') {
    state_ = State::dataLf;
    return Status::needMore;
  }
  // A bare LF ends the data as CR LF does.
  if (c != '\n') return fail("missing line end after chunk data");
  state_ = State::size;
  remaining_ = 0;
  digits_ = 0;
  lineBytes_ = 0;
  return Status::needMore;
}

ChunkedDecoder::Status ChunkedDecoder::trailerByte(char c) {
  switch (state_) {
    case State::trailerStart:
      if (c == '\r') {
        state_ = State::finalLf;
      } else if (c == '\n') {
        state_ = State::done;
      } else {
        state_ = State::trailerLine;
      }
      if (++trailerBytes_ > kMaxTrailerBytes) return fail("trailer too long");
      break;
    case State::trailerLine:
      if (c == '\r') {
        state_ = State::trailerLf;
      } else if (c == '\n') {
        state_ = State::trailerStart;
      }
      if (++trailerBytes_ > kMaxTrailerBytes) return fail("trailer too long");
      break;
    case State::trailerLf:
      if (c != '\n') return fail("CR without LF in the trailer");
      state_ = State::trailerStart;
      break;
    default:  // State::finalLf
      if (c != '\n') return fail("CR without LF at the end of the trailer");
      state_ = State::done;
      break;
  }
  return Status::needMore;
}

const std::string& ChunkedDecoder::error() const { return error_; }

ChunkedDecoder::Status ChunkedDecoder::fail(const char* why) {
  error_ = std::string("malformed chunked body: ") + why;
  state_ = State::error;
  return Status::error;
}

}  // namespace morvik::http
