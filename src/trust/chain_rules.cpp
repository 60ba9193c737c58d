/*
 * Makes OpenSSL run an extra host check on server certificate chains during the handshake.
 * setUpChainChecks registers verifyChain on the context; verifyChain has X509_verify_cert build
 * and check the chain first, then hands the host and each CA's name constraints to checkHost,
 * which tests DNS subtrees with dnsNameWithin. Nothing is kept between calls: host, chain and
 * verdict all travel in the X509_STORE_CTX.
 */
#include "trust/chain_rules.h"

#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "common/text.h"
#include "tls/openssl_error.h"

namespace morvik::trust {

namespace {

struct NameConstraintsFree {
  void operator()(NAME_CONSTRAINTS* nc) const { NAME_CONSTRAINTS_free(nc); }
};

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (common::lowerAscii(a[i]) != common::lowerAscii(b[i])) return false;
  }
  return true;
}

// An empty result would cover every name in dnsNameWithin, so checkHost skips subtrees of other
// types before calling this. The view borrows the subtree's bytes.
std::string_view dnsNameOf(const GENERAL_SUBTREE* subtree) {
  if (subtree == nullptr || subtree->base == nullptr || subtree->base->type != GEN_DNS) return {};
  const ASN1_IA5STRING* dns = subtree->base->d.dNSName;
  return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)), static_cast<std::size_t>(ASN1_STRING_length(dns))};
}

// X509_V_OK, or the violation of host against nc's DNS subtrees.
int checkHost(const NAME_CONSTRAINTS* nc, std::string_view host) {
  // Permitted DNS subtrees are alternatives: one match is enough, and a list without DNS entries
  // limits nothing. An absent list counts as -1 entries, so its loop never runs.
  bool permittedDns = false;
  bool inPermitted = false;
  for (int i = 0; i < sk_GENERAL_SUBTREE_num(nc->permittedSubtrees); ++i) {
    const GENERAL_SUBTREE* subtree = sk_GENERAL_SUBTREE_value(nc->permittedSubtrees, i);
    if (subtree->base == nullptr || subtree->base->type != GEN_DNS) continue;
    permittedDns = true;
    inPermitted = inPermitted || dnsNameWithin(host, dnsNameOf(subtree));
  }
  if (permittedDns && !inPermitted) return X509_V_ERR_PERMITTED_VIOLATION;
  for (int i = 0; i < sk_GENERAL_SUBTREE_num(nc->excludedSubtrees); ++i) {
    const GENERAL_SUBTREE* subtree = sk_GENERAL_SUBTREE_value(nc->excludedSubtrees, i);
    if (subtree->base == nullptr || subtree->base->type != GEN_DNS) continue;
    if (dnsNameWithin(host, dnsNameOf(subtree))) return X509_V_ERR_EXCLUDED_VIOLATION;
  }
  return X509_V_OK;
}

}  // namespace

bool dnsNameWithin(std::string_view name, std::string_view constraint) {
  if (constraint.empty()) return true;
  if (name.size() < constraint.size()) return false;
  const std::string_view tail = name.substr(name.size() - constraint.size());
  if (!equalIgnoringCase(tail, constraint)) return false;
  if (constraint.front() == '.') return name.size() > constraint.size();  // below it only
  // For "example.com" (11 characters), "a.example.com" has a dot at index 13 - 11 - 1 = 1 and is
  // inside; "badexample.com" has 'd' at index 2 and is not. Equal sizes are tested first, as the
  // index would wrap below zero.
  return name.size() == constraint.size() || name[name.size() - constraint.size() - 1] == '.';
}

int verifyChain(X509_STORE_CTX* ctx, void*) {
  const int verified = X509_verify_cert(ctx);
  if (verified != 1) return verified;
  const char* host = X509_VERIFY_PARAM_get0_host(X509_STORE_CTX_get0_param(ctx), 0);
  if (host == nullptr) return verified;  // an address: OpenSSL matched it to the constraints itself
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
  // Depth 0 is the leaf, so the CAs start at 1.
  for (int depth = 1; depth < sk_X509_num(chain); ++depth) {
    X509* ca = sk_X509_value(chain, depth);
    const std::unique_ptr<NAME_CONSTRAINTS, NameConstraintsFree> nc(
        static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(ca, NID_name_constraints, nullptr, nullptr)));
    if (!nc) continue;
    const int violation = checkHost(nc.get(), host);
    if (violation == X509_V_OK) continue;
    // Set before the callback runs, because it reads the failure from ctx; a nonzero answer
    // overrides the violation and the loop goes on to the next CA.
    X509_STORE_CTX_set_error(ctx, violation);
    X509_STORE_CTX_set_error_depth(ctx, depth);
    X509_STORE_CTX_set_current_cert(ctx, ca);
    X509_STORE_CTX_verify_cb callback = X509_STORE_CTX_get_verify_cb(ctx);
    if (callback == nullptr || callback(0, ctx) == 0) return 0;
  }
  return verified;
}

bool setUpChainChecks(SSL_CTX* ctx, std::string& error) {
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Adds to the flags already set on the context rather than replacing them.
  if (X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ctx), kStrictVerifyFlags) != 1) {
    error = "tls: cannot set up the certificate checks: " + tls::lastOpenSslReason();
    return false;
  }
  SSL_CTX_set_cert_verify_callback(ctx, verifyChain, nullptr);
  return true;
}

}  // namespace morvik::trust
