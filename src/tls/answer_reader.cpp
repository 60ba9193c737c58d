#include "tls/answer_reader.h"

#include <algorithm>

#include "http/chunked.h"

namespace morvik::tls {

namespace {

// Storage reserved ahead from Content-Length, at most (the rest grows as
// bytes come, so a false length cannot make us allocate it all).
constexpr std::uint64_t kMaxReserve = 1 << 20;

bool readHead(TlsConnection& connection, Answer& answer, std::chrono::milliseconds limit, std::string& error) {
  std::string& buffer = answer.scratch;
  buffer.clear();
  bool anyByte = false;
  bool interimPassed = false;
  std::string ioError;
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
    const IoStatus status = connection.readSome(buffer, limit, ioError);
    switch (status) {
      case IoStatus::ok:
        anyByte = true;
        continue;
      case IoStatus::timedOut:
        error = kTimedOut;
        return false;
      case IoStatus::closed:
      case IoStatus::eof:
        error = anyByte ? kUnexpectedEof : kClosedBeforeFirstByte;
        return false;
      case IoStatus::reset:
      case IoStatus::failed:
        error = anyByte ? ioError : std::string(kClosedBeforeFirstByte);
        return false;
    }
  }
}

// What a read in the body means: keep reading, the body is complete, or the
// exchange failed with error set. Only the closure alert ends a body framed
// by the close; the end of the TCP connection without one may be anyone's
// cut, and a reset loses what was in flight, so both fail a body that is not
// yet complete.
enum class BodyStep { more, complete, failed };

BodyStep bodyStep(IoStatus status, bool closeEndsBody, const std::string& ioError, std::string& error) {
  switch (status) {
    case IoStatus::ok:
      return BodyStep::more;
    case IoStatus::closed:
      if (closeEndsBody) return BodyStep::complete;
      error = kUnexpectedEof;
      return BodyStep::failed;
    case IoStatus::eof:
      error = kUnexpectedEof;
      return BodyStep::failed;
    case IoStatus::reset:
      error = ioError;
      return BodyStep::failed;
    case IoStatus::timedOut:
      error = kTimedOut;
      return BodyStep::failed;
    case IoStatus::failed:
      error = ioError;
      return BodyStep::failed;
  }
  return BodyStep::failed;
}

bool readLengthBody(TlsConnection& connection, Answer& answer, std::chrono::milliseconds limit, std::size_t maxBody,
                    std::string& error) {
  const std::uint64_t want = *answer.head.contentLength;
  if (want > maxBody) {
    error = bodyTooLargeText(maxBody);
    return false;
  }
  std::string& body = answer.body;
  body.reserve(static_cast<std::size_t>(std::min(want, kMaxReserve)));
  body.append(answer.scratch, 0, static_cast<std::size_t>(std::min<std::uint64_t>(want, answer.scratch.size())));
  answer.scratch.clear();
  std::string ioError;
  while (body.size() < want) {
    const BodyStep step = bodyStep(connection.readSome(body, limit, ioError), false, ioError, error);
    if (step != BodyStep::more) return step == BodyStep::complete;
  }
  body.resize(static_cast<std::size_t>(want));  // bytes past the length are not part of the answer
  return true;
}

bool readChunkedBody(TlsConnection& connection, Answer& answer, std::chrono::milliseconds limit, std::size_t maxBody,
                     std::string& error) {
  http::ChunkedDecoder decoder;
  std::string& pending = answer.scratch;
  std::string ioError;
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
    const BodyStep step = bodyStep(connection.readSome(pending, limit, ioError), false, ioError, error);
    if (step != BodyStep::more) return step == BodyStep::complete;
  }
}

bool readBodyUntilClose(TlsConnection& connection, Answer& answer, std::chrono::milliseconds limit,
                        std::size_t maxBody, std::string& error) {
  // Copied, not swapped: each buffer keeps its own storage from one attempt
  // to the next, so a repeat does not hold two bodies' worth.
  answer.body.assign(answer.scratch);
  answer.scratch.clear();
  std::string ioError;
  for (;;) {
    const BodyStep step = bodyStep(connection.readSome(answer.body, limit, ioError), true, ioError, error);
    if (answer.body.size() > maxBody) {
      error = bodyTooLargeText(maxBody);
      return false;
    }
    if (step != BodyStep::more) return step == BodyStep::complete;
  }
}

}  // namespace

bool readAnswer(TlsConnection& connection, Answer& answer, std::chrono::milliseconds limit, std::string& error,
                std::size_t maxBody) {
  if (!readHead(connection, answer, limit, error)) return false;
  answer.body.clear();
  switch (http::bodyKind(answer.head)) {
    case http::BodyKind::none:
      return true;
    case http::BodyKind::length:
      return readLengthBody(connection, answer, limit, maxBody, error);
    case http::BodyKind::chunked:
      return readChunkedBody(connection, answer, limit, maxBody, error);
    case http::BodyKind::untilClose:
      return readBodyUntilClose(connection, answer, limit, maxBody, error);
  }
  return false;
}

}  // namespace morvik::tls
