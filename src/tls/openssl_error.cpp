/*
 * Turns the newest entry of OpenSSL's per-thread error queue into text by peeking, so the entry
 * stays queued until something clears it.
 */
#include "tls/openssl_error.h"

#include <openssl/err.h>

namespace morvik::tls {

namespace {

std::string fullText(unsigned long code) {
  // ERR_error_string_n cuts longer texts to fit and ends them with a zero byte.
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

}  // namespace

std::string lastOpenSslReason() {
  const unsigned long code = ERR_peek_last_error();
  if (code == 0) return {};
  if (const char* reason = ERR_reason_error_string(code)) return reason;
  return fullText(code);
}

std::string lastOpenSslError() {
  const unsigned long code = ERR_peek_last_error();
  return code != 0 ? fullText(code) : "unknown error";
}

}  // namespace morvik::tls
