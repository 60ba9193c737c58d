// The checks a server's certificate chain must pass, beyond the trust
// store: OpenSSL's own verification in strict mode (X509_V_FLAG_X509_STRICT:
// authority and subject key identifiers, critical basic constraints on CAs,
// no keyCertSign on a leaf, a critical subjectAltName beside an empty
// subject, ...), and then the host name itself against the DNS name
// constraints of every CA in the verified chain.
//
// Why the second check: OpenSSL matches name constraints against the names
// the leaf carries, not against the host they are taken for. A wildcard
// "*.example.com" lies outside an excluded subtree "bad.example.com", so a
// CA that excludes bad.example.com could still issue a leaf that the host
// check accepts for bad.example.com. The host is matched here as RFC 5280
// matches a DNS name: a constraint "example.com" covers that name and every
// name below it, a constraint ".example.com" only the names below it.
//
// A failure is set on the verification as OpenSSL's own codes ("permitted
// subtree violation", "excluded subtree violation"), so the client's text is
// "tls: failed to verify certificate: ..." as for every other refusal.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <string_view>

namespace morvik::trust {

// The verification flags the client adds to OpenSSL's defaults.
inline constexpr unsigned long kStrictVerifyFlags = X509_V_FLAG_X509_STRICT;

// Sets up ctx to verify the peer with these checks. False when OpenSSL
// refuses (error then says so).
bool setUpChainChecks(SSL_CTX* ctx, std::string& error);

// What the client runs in place of X509_verify_cert (the callback of
// SSL_CTX_set_cert_verify_callback): OpenSSL's verification, then the host
// name (the first host of the verification's parameters, if any) against
// the name constraints of the chain's CAs. 1 when the chain passes.
int verifyChain(X509_STORE_CTX* ctx, void* unused);

// True when the DNS name lies in the subtree constraint (both compared
// without regard to ASCII case; an empty constraint covers every name).
bool dnsNameWithin(std::string_view name, std::string_view constraint);

}  // namespace morvik::trust
