// An OpenSSL BIO over a non-blocking socket that sends with MSG_NOSIGNAL, so
// that writing to a peer that has gone away gives EPIPE instead of raising
// SIGPIPE (the process keeps the default broken-pipe action for standard
// output). It also records what ended a read: the peer's orderly close or
// the system's error number, which the exchange needs to tell a reset from
// other failures.
//
// It is also where the limits of a connection hold whatever loops OpenSSL
// runs inside one call (records that carry no data are taken one after
// another without a return while bytes keep coming): past the deadline held
// in SocketState (the attempt's, which the TLS connection's own loops read
// too), or once the peer has sent more than kMaxHandshakeMessages handshake
// messages, every read and write fails at once, without a retry, and says
// why.
#pragma once

#include <openssl/bio.h>

#include <string>

#include "net/socket_wait.h"

namespace morvik::tls {

// Handshake messages a peer may send on one connection: a handshake takes
// about ten, session tickets and key updates a few more.
inline constexpr int kMaxHandshakeMessages = 100;

struct SocketState {
  int fd = -1;                                                      // not owned
  bool eof = false;                                                 // the peer closed its side
  int lastErrno = 0;                                                // errno of the last failed send or recv, 0 if none
  net::Clock::time_point deadline = net::Clock::time_point::max();  // no read or write after it
  int handshakeMessages = 0;                                        // received so far, counted by the TLS connection
  bool timedOut = false;                                            // a read or write was refused: deadline passed
  bool flooded = false;  // a read or write was refused: too many handshake messages
};

// A new BIO reading and writing state.fd; state must outlive it. The BIO does
// not close the descriptor. Returns nullptr with error set when OpenSSL
// cannot make one.
BIO* newSocketBio(SocketState& state, std::string& error);

}  // namespace morvik::tls
