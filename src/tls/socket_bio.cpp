/*
 * Turns OpenSSL's reads and writes into single recv and send calls on a descriptor, with a
 * SocketState as the BIO's data. Each transfer clears the retry flags, asks mayGoOn, then makes
 * its system call. A retry flag tells OpenSSL to ask again later; other errors stay in the state
 * for the TLS connection to report.
 */
#include "tls/socket_bio.h"

#include <sys/socket.h>

#include <cerrno>

namespace morvik::tls {

namespace {

SocketState& stateOf(BIO* bio) { return *static_cast<SocketState*>(BIO_get_data(bio)); }

// EINTR counts too, so an interrupted call goes back to the caller's poll loop instead of being
// repeated here.
bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// False, with the reason noted in state, when the connection may not read or
// write any more.
bool mayGoOn(SocketState& state) {
  // With the bound at 100, the 100th message still passes and the 101st stops the connection.
  if (state.handshakeMessages > kMaxHandshakeMessages) {
    state.flooded = true;
    return false;
  }
  if (net::Clock::now() >= state.deadline) {
    state.timedOut = true;
    return false;
  }
  return true;
}

int socketWrite(BIO* bio, const char* data, int len) {
  // A flag left from an earlier call would make a refusal by mayGoOn look like a wait.
  BIO_clear_retry_flags(bio);
  SocketState& state = stateOf(bio);
  if (!mayGoOn(state)) return -1;
  const ssize_t n = ::send(state.fd, data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int>(n);
  if (wouldBlock(errno)) {
    BIO_set_retry_write(bio);
  } else {
    state.lastErrno = errno;
  }
  return -1;
}

int socketRead(BIO* bio, char* data, int len) {
  BIO_clear_retry_flags(bio);
  SocketState& state = stateOf(bio);
  if (!mayGoOn(state)) return -1;
  const ssize_t n = ::recv(state.fd, data, static_cast<std::size_t>(len), 0);
  if (n > 0) return static_cast<int>(n);
  if (n == 0) {
    state.eof = true;
    return 0;
  }
  if (wouldBlock(errno)) {
    BIO_set_retry_read(bio);
  } else {
    state.lastErrno = errno;
  }
  return -1;
}

long socketCtrl(BIO* bio, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH: return 1;  // nothing is buffered here
    case BIO_CTRL_EOF: return stateOf(bio).eof ? 1 : 0;
    default: return 0;
  }
}

int socketCreate(BIO* bio) {
  // BIO_read and BIO_write refuse a BIO not marked initialised.
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* makeMethod() {
  BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "morvik socket");
  if (method == nullptr) return nullptr;
  BIO_meth_set_write(method, socketWrite);
  BIO_meth_set_read(method, socketRead);
  BIO_meth_set_ctrl(method, socketCtrl);
  BIO_meth_set_create(method, socketCreate);
  return method;
}

}  // namespace

BIO* newSocketBio(SocketState& state, std::string& error) {
  // Made once and kept for the life of the process, like the client itself.
  static BIO_METHOD* const method = makeMethod();
  // A failed makeMethod is not tried again: method stays null.
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) {
    error = "tls: cannot set up the connection: no socket BIO";
    return nullptr;
  }
  BIO_set_data(bio, &state);
  return bio;
}

}  // namespace morvik::tls
