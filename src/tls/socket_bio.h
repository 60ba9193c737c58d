// An OpenSSL BIO over a non-blocking socket that sends with MSG_NOSIGNAL, so
// that writing to a peer that has gone away gives EPIPE instead of raising
// SIGPIPE (the process keeps the default broken-pipe action for standard
// output). It also records what ended a read: the peer's orderly close or
// the system's error number, which the exchange needs to tell a reset from
// other failures.
#pragma once

#include <openssl/bio.h>

namespace morvik::tls {

struct SocketState {
  int fd = -1;         // not owned
  bool eof = false;    // the peer closed its side
  int lastErrno = 0;   // errno of the last failed send or recv, 0 if none
};

// A new BIO reading and writing state.fd; state must outlive it. The BIO does
// not close the descriptor. Returns nullptr when OpenSSL cannot make one.
BIO* newSocketBio(SocketState& state);

}  // namespace morvik::tls
