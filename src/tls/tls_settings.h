// The client's own TLS settings, and what the system's OpenSSL configuration
// may change in them: it may narrow them, never widen them.
//
// OpenSSL applies the configuration's system_default section to every
// context it makes (SSL_CTX_new). The client then keeps, of each setting,
// the stricter of the two:
//   protocol versions  TLS 1.2 to 1.3, within the configuration's
//                      MinProtocol and MaxProtocol;
//   TLS 1.2 ciphers    the configuration's list (its order) less what the
//   TLS 1.3 suites     client's own list lacks; none left: no TLS 1.2 (or
//                      1.3) at all;
//   security level     the higher one (a CipherString's @SECLEVEL);
//   groups             those a TLS 1.2 ClientHello offers less groups outside
//                      the client's own (ownGroup), when it would offer any
//                      such; none left: no connection;
//   options            those that would weaken a connection (legacy
//                      renegotiation and server connect, no encrypt-then-MAC,
//                      no extended master secret, no DHE, compression) are
//                      put back.
// The client's own lists are OpenSSL's defaults, taken from a context made
// before any configuration is loaded. The certificate check is set after
// all this (https/https_client.cpp), so no configuration can turn it off.
#pragma once

#include <openssl/types.h>

#include <optional>
#include <string>
#include <vector>

namespace morvik::tls {

struct OwnTlsSettings {
  int securityLevel = 0;
  unsigned long long options = 0;
  std::vector<std::string> ciphers;  // TLS 1.2 and older, OpenSSL's names
  std::vector<std::string> suites;   // TLS 1.3
};

// The settings of a context made now; called before the configuration is
// loaded, they are OpenSSL's own. False with error when no context can be
// made.
bool takeOwnTlsSettings(OwnTlsSettings& own, std::string& error);

// True for the groups the client allows: those of OpenSSL's default lists
// (X25519, X448, the NIST curves P-256, P-384 and P-521, the finite-field
// groups, the hybrids of ML-KEM with X25519 and the NIST curves), by TLS
// code point.
bool ownGroup(int id);

// The groups a TLS 1.2 ClientHello made with ctx offers, in order; nullopt
// when no ClientHello could be made. Groups that OpenSSL allows for TLS 1.3
// alone are not among them.
std::optional<std::vector<int>> offeredGroups(SSL_CTX* ctx);

// Sets the client's protocol range on ctx (made after the configuration
// was applied) and takes back whatever the configuration widened.
void narrowToOwnSettings(SSL_CTX* ctx, const OwnTlsSettings& own);

}  // namespace morvik::tls
