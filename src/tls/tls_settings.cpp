#include "tls/tls_settings.h"

#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/ssl.h>
#include <strings.h>

#include <algorithm>
#include <memory>

#include "tls/openssl_error.h"

namespace morvik::tls {

namespace {

struct CtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// The groups of OpenSSL's default lists, by their TLS code points.
struct OwnGroup {
  int id;
  const char* name;
};
constexpr OwnGroup kOwnGroups[] = {{29, "X25519"},
                                   {30, "X448"},
                                   {23, "P-256"},
                                   {24, "P-384"},
                                   {25, "P-521"},
                                   {256, "ffdhe2048"},
                                   {257, "ffdhe3072"},
                                   {258, "ffdhe4096"},
                                   {259, "ffdhe6144"},
                                   {260, "ffdhe8192"},
                                   {0x11ec, "X25519MLKEM768"},
                                   {0x11eb, "SecP256r1MLKEM768"},
                                   {0x11ed, "SecP384r1MLKEM1024"}};

unsigned readNumber(std::string_view bytes, std::size_t at, std::size_t width) {
  unsigned value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The supported_groups of the ClientHello at the start of records (its
// records' payloads put together); nullopt when they hold none.
std::optional<std::vector<int>> helloGroups(std::string_view records) {
  std::string hello;
  while (records.size() >= 5 && records[0] == SSL3_RT_HANDSHAKE) {
    const std::size_t length = readNumber(records, 3, 2);
    if (records.size() < 5 + length) return std::nullopt;
    hello.append(records.substr(5, length));
    records.remove_prefix(5 + length);
  }
  const std::string_view h(hello);
  if (h.size() < 4 || h[0] != SSL3_MT_CLIENT_HELLO || h.size() < 4 + readNumber(h, 1, 3)) return std::nullopt;
  std::size_t at = 4 + 2 + 32;  // version, random
  const auto skip = [&](std::size_t width) {
    if (at + width > h.size()) return false;
    at += width + readNumber(h, at, width);
    return at <= h.size();
  };
  if (!skip(1) || !skip(2) || !skip(1) || at + 2 > h.size()) return std::nullopt;  // session, ciphers, compression
  const std::size_t end = at + 2 + readNumber(h, at, 2);
  at += 2;
  if (end > h.size()) return std::nullopt;
  while (at + 4 <= end) {
    const unsigned type = readNumber(h, at, 2);
    const std::size_t length = readNumber(h, at + 2, 2);
    at += 4;
    if (at + length > end) return std::nullopt;
    if (type == 10 && length >= 2) {  // supported_groups
      std::vector<int> groups;
      const std::size_t listEnd = at + 2 + std::min<std::size_t>(readNumber(h, at, 2), length - 2);
      for (std::size_t g = at + 2; g + 2 <= listEnd; g += 2) groups.push_back(static_cast<int>(readNumber(h, g, 2)));
      return groups;
    }
    at += length;
  }
  return std::vector<int>{};
}

// Options whose bit weakens a connection when set, and those that weaken it
// when cleared.
constexpr unsigned long long kWeakWhenSet = SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION | SSL_OP_LEGACY_SERVER_CONNECT |
                                            SSL_OP_NO_ENCRYPT_THEN_MAC | SSL_OP_NO_EXTENDED_MASTER_SECRET |
                                            SSL_OP_ALLOW_NO_DHE_KEX;
constexpr unsigned long long kWeakWhenCleared = SSL_OP_NO_COMPRESSION;

bool isTls13Suite(const SSL_CIPHER* cipher) { return SSL_CIPHER_get_kx_nid(cipher) == NID_kx_any; }

// The names of ctx's TLS 1.3 suites (tls13) or older ciphers, in order.
std::vector<std::string> cipherNames(const SSL_CTX* ctx, bool tls13) {
  std::vector<std::string> names;
  const STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(ctx);
  for (int i = 0; ciphers != nullptr && i < sk_SSL_CIPHER_num(ciphers); ++i) {
    const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
    if (isTls13Suite(cipher) == tls13) names.emplace_back(SSL_CIPHER_get_name(cipher));
  }
  return names;
}

// Those of configured that own holds, in configured's order.
std::vector<std::string> within(const std::vector<std::string>& configured, const std::vector<std::string>& own) {
  std::vector<std::string> kept;
  for (const std::string& name : configured) {
    if (std::find(own.begin(), own.end(), name) != own.end()) kept.push_back(name);
  }
  return kept;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ":") + name;
  return text;
}

}  // namespace

bool takeOwnTlsSettings(OwnTlsSettings& own, std::string& error) {
  ERR_clear_error();
  const std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) {
    error = "tls: cannot set up the client: " + lastOpenSslError();
    return false;
  }
  own.securityLevel = SSL_CTX_get_security_level(ctx.get());
  own.options = SSL_CTX_get_options(ctx.get());
  own.ciphers = cipherNames(ctx.get(), false);
  own.suites = cipherNames(ctx.get(), true);
  return true;
}

bool ownGroup(int id) {
  return std::any_of(std::begin(kOwnGroups), std::end(kOwnGroups), [&](const OwnGroup& own) { return own.id == id; });
}

std::optional<std::vector<int>> offeredGroups(SSL_CTX* ctx) {
  const std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx));
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (!ssl || in == nullptr || out == nullptr) {
    BIO_free(in);
    BIO_free(out);
    return std::nullopt;
  }
  SSL_set_bio(ssl.get(), in, out);  // the SSL object owns both now
  // A TLS 1.2 ClientHello with ECDHE ciphers lists the same groups without a
  // key share, whose key generation (an EC key for P-384, say) would cost
  // more than the whole client set-up. Only groups that OpenSSL allows for
  // TLS 1.3 alone (the finite-field ones and the ML-KEM hybrids, all of the
  // client's own, or a loaded provider's) are left out of it.
  SSL_set_min_proto_version(ssl.get(), TLS1_2_VERSION);
  SSL_set_max_proto_version(ssl.get(), TLS1_2_VERSION);
  SSL_set_cipher_list(ssl.get(), "ECDHE");
  SSL_set_connect_state(ssl.get());
  SSL_do_handshake(ssl.get());  // writes the ClientHello, then waits for an answer that never comes
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  std::optional<std::vector<int>> groups =
      helloGroups(std::string_view(data, size > 0 ? static_cast<std::size_t>(size) : 0));
  ERR_clear_error();
  return groups;
}

void narrowToOwnSettings(SSL_CTX* ctx, const OwnTlsSettings& own) {
  const long configMin = SSL_CTX_get_min_proto_version(ctx);
  const long configMax = SSL_CTX_get_max_proto_version(ctx);
  long min = std::max<long>(configMin, TLS1_2_VERSION);
  long max = configMax == 0 ? TLS1_3_VERSION : std::min<long>(configMax, TLS1_3_VERSION);

  SSL_CTX_set_security_level(ctx, std::max(SSL_CTX_get_security_level(ctx), own.securityLevel));
  SSL_CTX_clear_options(ctx, kWeakWhenSet & ~own.options);
  SSL_CTX_set_options(ctx, kWeakWhenCleared & own.options);

  const std::vector<std::string> configured = cipherNames(ctx, false);
  const std::vector<std::string> ciphers = within(configured, own.ciphers);
  if (ciphers.empty()) {
    min = std::max<long>(min, TLS1_3_VERSION);  // no TLS 1.2 cipher is left
  } else if (ciphers != configured) {
    SSL_CTX_set_cipher_list(ctx, joined(ciphers).c_str());
  }
  const std::vector<std::string> configuredSuites = cipherNames(ctx, true);
  const std::vector<std::string> suites = within(configuredSuites, own.suites);
  if (suites != configuredSuites) SSL_CTX_set_ciphersuites(ctx, joined(suites).c_str());
  if (suites.empty()) max = std::min<long>(max, TLS1_2_VERSION);

  SSL_CTX_set_min_proto_version(ctx, static_cast<int>(min));
  SSL_CTX_set_max_proto_version(ctx, static_cast<int>(max));
  // The groups, as the ClientHello offers them (the configuration's syntax
  // differs between OpenSSL versions; what is offered does not).
  if (min <= max) {
    const std::optional<std::vector<int>> offered = offeredGroups(ctx);
    if (offered && !std::all_of(offered->begin(), offered->end(), ownGroup)) {
      std::vector<std::string> names;
      for (const int id : *offered) {
        for (const OwnGroup& group : kOwnGroups) {
          if (group.id == id) names.emplace_back(group.name);
        }
      }
      if (names.empty() || SSL_CTX_set1_groups_list(ctx, joined(names).c_str()) != 1) {
        min = TLS1_3_VERSION;  // no group of the client's own is left: no version either
        max = TLS1_2_VERSION;
      }
    }
  }
  // A range that holds no version makes every handshake fail ("no protocols
  // available"): the configuration allowed nothing that the client does.
  SSL_CTX_set_min_proto_version(ctx, static_cast<int>(min));
  SSL_CTX_set_max_proto_version(ctx, static_cast<int>(max));
  ERR_clear_error();
}

}  // namespace morvik::tls
