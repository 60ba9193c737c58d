// Where the HTTPS client finds the certificates it trusts.
//
// OpenSSL's default verify paths load the whole CA bundle file eagerly (about
// 150 certificates parsed on every start) and add the hashed certificate
// directory, which is read lazily: only the issuers a chain asks for are
// loaded. The directory alone verifies the same chains when it is populated
// (c_rehash / update-ca-certificates), and is far cheaper for a process that
// makes one or two connections. So:
//   - SSL_CERT_FILE or SSL_CERT_DIR set: OpenSSL's default verify paths,
//     which honour both variables;
//   - else, the default directory holds hashed names: that directory alone;
//   - else: the default verify paths (bundle file and directory).
#pragma once

#include <openssl/ssl.h>

namespace morvik::fetch {

void loadTrustStore(SSL_CTX* ctx);

// True when dir holds at least one entry named like a hashed certificate
// link (eight hex digits, a dot, a decimal digit).
bool hasHashedCertificates(const char* dir);

}  // namespace morvik::fetch
