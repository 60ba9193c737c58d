// Sending the request and reading one HTTP/1.1 answer off a TLS connection,
// through the framing parser: the head (one interim 100 answer passed over),
// then the body as the head frames it (chunked, Content-Length, or up to the
// peer's close).
//
// How a write or a read ends decides the outcome, by one rule:
//   - a timeout anywhere is tls::kTimedOut;
//   - before the first answer byte (the request's sending included), any
//     other failure is kClosedBeforeFirstByte;
//   - after it, the peer's close inside the head or short of
//     Content-Length, or before the last chunk, is kUnexpectedEof; a body
//     framed by the close ends only with the peer's TLS closure alert, and
//     the end of the TCP connection without one is kUnexpectedEof there too;
//   - after it, a reset by the peer before the body is complete fails with
//     the read's text ("tls: read: connection reset by peer"), as does any
//     other failed read; after the body is complete (Content-Length reached,
//     last chunk read) nothing more is read, so it changes nothing;
//   - a body that grows past its limit fails at once: a single read adds at
//     most one TLS record, so what is held stays within the limit and a
//     record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "https/answer.h"
#include "tls/tls_connection.h"

namespace morvik::https {

// Sends all of request; false with error set when it could not.
bool sendRequest(tls::TlsConnection& connection, std::string_view request, std::string& error);

// Returns true with answer filled, or false with error set. A body of more
// than maxBody bytes (after the transfer coding) fails with
// bodyTooLargeText(maxBody); a Content-Length over it fails before any body
// byte is read.
bool readAnswer(tls::TlsConnection& connection, Answer& answer, std::string& error,
                std::size_t maxBody = kMaxBodyBytes);

}  // namespace morvik::https
