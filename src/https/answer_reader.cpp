#include "https/answer_reader.h"

#include <algorithm>
#include <cstdint>

#include "http/chunked.h"

namespace morvik::https {

using tls::IoStatus;
using tls::TlsConnection;

std::string bodyTooLargeText(std::size_t maxBody) {
  return "response body larger than " + std::to_string(maxBody) + " bytes";
}

void Answer::clear() {
  head = http::Head{};
  body.clear();
  scratch.clear();
}

namespace {

// Storage reserved ahead from Content-Length, at most (the rest grows as
// bytes come, so a false length cannot make us allocate it all).
constexpr std::uint64_t kMaxReserve = 1 << 20;

// The exchange's text for a write or read that ended with status (not ok),
// ioError being the connection's own text (answer_reader.h).
std::string failureText(IoStatus status, bool anyAnswerByte, std::string ioError) {
  if (status == IoStatus::timedOut) return std::string(tls::kTimedOut);
  if (!anyAnswerByte) return std::string(kClosedBeforeFirstByte);
  if (status == IoStatus::closed || status == IoStatus::eof) return std::string(kUnexpectedEof);
  return ioError;
}

// What a read means: keep reading, the body is complete, or the exchange
// failed with error set. Only the closure alert ends a body framed by the
// close (closeEndsBody); the end of the TCP connection without one may be
// anyone's cut, and a reset loses what was in flight, so both fail a body
// that is not yet complete.
enum class Step : std::uint8_t { more, complete, failed };

Step readInto(TlsConnection& connection, std::string& out, bool anyAnswerByte, bool closeEndsBody, std::string& error) {
  std::string ioError;
  const IoStatus status = connection.readSome(out, ioError);
  if (status == IoStatus::ok) return Step::more;
  if (status == IoStatus::closed && closeEndsBody) return Step::complete;
  error = failureText(status, anyAnswerByte, std::move(ioError));
  return Step::failed;
}

bool readHead(TlsConnection& connection, Answer& answer, std::string& error) {
  std::string& buffer = answer.scratch;
  buffer.clear();
  bool anyByte = false;
  bool interimPassed = false;
  for (;;) {
    if (!buffer.empty()) {
      http::HeadParse parsed = http::parseHead(buffer);
      if (parsed.status == http::ParseStatus::error) {
        error = std::move(parsed.error);
        return false;
      }
      if (parsed.status == http::ParseStatus::complete) {
        buffer.erase(0, parsed.consumed);
        if (parsed.head.status == 100 && !interimPassed) {
          interimPassed = true;
          continue;
        }
        answer.head = std::move(parsed.head);
        return true;
      }
    }
    if (readInto(connection, buffer, anyByte, false, error) == Step::failed) return false;
    anyByte = true;
  }
}

bool readLengthBody(TlsConnection& connection, Answer& answer, std::uint64_t want, std::size_t maxBody,
                    std::string& error) {
  if (want > maxBody) {
    error = bodyTooLargeText(maxBody);
    return false;
  }
  std::string& body = answer.body;
  body.reserve(static_cast<std::size_t>(std::min(want, kMaxReserve)));
  body.append(answer.scratch, 0, static_cast<std::size_t>(std::min<std::uint64_t>(want, answer.scratch.size())));
  answer.scratch.clear();
  while (body.size() < want) {
    if (readInto(connection, body, true, false, error) == Step::failed) return false;
  }
  body.resize(static_cast<std::size_t>(want));  // bytes past the length are not part of the answer
  return true;
}

bool readChunkedBody(TlsConnection& connection, Answer& answer, std::size_t maxBody, std::string& error) {
  http::ChunkedDecoder decoder;
  std::string& pending = answer.scratch;
  for (;;) {
    std::size_t consumed = 0;
    const http::ChunkedDecoder::Status status = decoder.feed(pending, consumed, answer.body);
    pending.erase(0, consumed);
    if (answer.body.size() > maxBody) {
      error = bodyTooLargeText(maxBody);
      return false;
    }
    if (status == http::ChunkedDecoder::Status::done) return true;
    if (status == http::ChunkedDecoder::Status::error) {
      error = decoder.error();
      return false;
    }
    if (readInto(connection, pending, true, false, error) == Step::failed) return false;
  }
}

bool readBodyUntilClose(TlsConnection& connection, Answer& answer, std::size_t maxBody, std::string& error) {
  // Copied, not swapped: each buffer keeps its own storage from one attempt
  // to the next, so a repeat does not hold two bodies' worth.
  answer.body.assign(answer.scratch);
  answer.scratch.clear();
  for (;;) {
    const Step step = readInto(connection, answer.body, true, true, error);
    if (answer.body.size() > maxBody) {
      error = bodyTooLargeText(maxBody);
      return false;
    }
    if (step != Step::more) return step == Step::complete;
  }
}

}  // namespace

bool sendRequest(TlsConnection& connection, std::string_view request, std::string& error) {
  std::string ioError;
  const IoStatus status = connection.writeAll(request, ioError);
  if (status == IoStatus::ok) return true;
  error = failureText(status, false, std::move(ioError));
  return false;
}

bool readAnswer(TlsConnection& connection, Answer& answer, std::string& error, std::size_t maxBody) {
  if (!readHead(connection, answer, error)) return false;
  answer.body.clear();
  switch (http::bodyKind(answer.head)) {
    case http::BodyKind::none: return true;
    case http::BodyKind::length:
      // A head of this kind has its length.
      return readLengthBody(connection, answer, answer.head.contentLength.value_or(0), maxBody, error);
    case http::BodyKind::chunked: return readChunkedBody(connection, answer, maxBody, error);
    case http::BodyKind::untilClose: return readBodyUntilClose(connection, answer, maxBody, error);
  }
  return false;
}

}  // namespace morvik::https
