// Where the HTTPS client finds the certificates it trusts.
//
// OpenSSL's default verify paths load the whole CA bundle file eagerly (about
// 150 certificates parsed, some 35 ms, on every start) and add the hashed
// certificate directory, which is read lazily: only the issuers a chain asks
// for are loaded. When that directory is populated (c_rehash /
// update-ca-certificates) it verifies the same chains on its own, so the
// bundle file is loaded only when it is needed:
//   - SSL_CERT_FILE set: that file, as OpenSSL would;
//   - the directory: SSL_CERT_DIR when set, else the default directory,
//     always added (lazy, nearly free);
//   - neither variable set and no hashed names in the default directory:
//     the default bundle file as well.
#pragma once

#include <openssl/ssl.h>

namespace morvik::tls {

void loadTrustStore(SSL_CTX* ctx);

// True when dir holds at least one entry named like a hashed certificate
// link (eight hex digits, a dot, a decimal digit).
bool hasHashedCertificates(const char* dir);

}  // namespace morvik::tls
