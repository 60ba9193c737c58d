// OpenSSL's own reading of a configuration file, bounded in time.
//
// OpenSSL's reader opens the file and everything it names with .include
// (files, folders and their files) with a plain fopen, which waits for ever
// on a FIFO, and reads a device such as /dev/zero without end. So the file
// is read by OpenSSL (NCONF_load) in a thread of its own, and the caller
// waits for it at most a deadline: a reading that passes it is abandoned,
// and its thread, which may never return, frees what it read whenever it
// does. Nothing waits for that thread: neither the caller nor the process's
// exit. Every spelling OpenSSL accepts is read exactly as OpenSSL reads it,
// because OpenSSL reads it; no difference between two readers can let a
// file reach an unchecked open.
#pragma once

#include <openssl/conf.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace morvik::tls {

struct ConfFree {
  void operator()(CONF* conf) const { NCONF_free(conf); }
};
using Conf = std::unique_ptr<CONF, ConfFree>;

// About 50 times the slowest reading of a system's configuration measured
// on a loaded two-core machine (docs/performance.md); only a file that
// OpenSSL waits on comes near it.
inline constexpr std::chrono::milliseconds kConfigReadDeadline{500};

enum class ConfigRead : std::uint8_t {
  read,          // conf holds the file as OpenSSL reads it
  doesNotParse,  // OpenSSL refused it; line is OpenSSL's line number (or -1)
  late,          // not read within the deadline
};

// Reads path as NCONF_load does into a CONF of libctx (nullptr: the default
// context, else one that lives as long as the process: an abandoned reading
// may still use it), waiting for it at most deadline.
ConfigRead readConfigWithin(const std::string& path, OSSL_LIB_CTX* libctx, std::chrono::milliseconds deadline,
                            Conf& conf, long& line);

}  // namespace morvik::tls
