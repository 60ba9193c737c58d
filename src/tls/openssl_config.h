// The OpenSSL configuration file of the process, settled before OpenSSL
// could load one on its own (OpenSSL is started with
// OPENSSL_INIT_NO_LOAD_CONFIG, so its compiled-in file, which a binary with
// its own OpenSSL may not have, plays no part).
//
// The file: OPENSSL_CONF when it is set and not empty; else the first of
// these that is a regular file:
//   1. /etc/ssl/openssl.cnf (Debian, Ubuntu, Arch, openSUSE, Alpine);
//   2. /etc/pki/tls/openssl.cnf (Fedora, RHEL);
// else none. It is opened first like the trust files (common/regular_file.h:
// O_NONBLOCK, fstat, a size bound), so a FIFO or a device named by
// OPENSSL_CONF is passed over with its reason, and then read by OpenSSL
// itself, .include lines, OPENSSL_CONF_INCLUDE and all, under a deadline
// (config_reader.h): a file that OpenSSL would wait on, included or not,
// is passed over when the deadline passes.
// A provider module that is there but not a regular file, and any engine,
// make the file one that does not load; no module of another name is
// loaded as a shared object.
//
// A file that cannot be read or does not load is passed over, as OpenSSL
// does by default: the process runs with OpenSSL's built-in settings.
// Only a file that says config_diagnostics = 1 makes its own failure fatal,
// as in OpenSSL. No configuration can weaken the client: its certificate
// check, its TLS versions and its trust store are set on the context after
// the configuration has been applied (https/https_client.cpp,
// trust/trust_store.h), and its TLS settings may only narrow the client's
// own (tls_settings.h).
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tls/tls_settings.h"

namespace morvik::tls {

// The system's configuration files in the order they are tried, root put in
// front of each.
std::vector<std::string> systemConfigPlaces(std::string_view root = {});

enum class ConfigStatus : std::uint8_t {
  loaded,      // file was read and applied
  none,        // no file there: OpenSSL's built-in settings
  passedOver,  // file was not used; error says why
  fatal,       // the same, and the failure must stop the client (config_diagnostics)
};

// Chooses the file (variable: OPENSSL_CONF's value, empty meaning unset),
// sets file to it (empty when there was none) and applies it to libctx
// (nullptr: the default context, else one that lives as long as the
// process). error is a one-line text with passedOver and fatal.
ConfigStatus loadOpenSslConfig(const std::string& variable, const std::vector<std::string>& places, std::string& file,
                               std::string& error, OSSL_LIB_CTX* libctx = nullptr);

// Starts OpenSSL for the process without its automatic configuration,
// takes the client's own TLS settings (tls_settings.h), then has OpenSSL
// read the file from OPENSSL_CONF or the system's places and loads it. To
// be called after the process has blocked the signals that its threads must
// not take. False, with a one-line error, when OpenSSL does not start or a
// fatal failure happened.
bool startOpenSsl(std::string& error, OwnTlsSettings& own);

}  // namespace morvik::tls
