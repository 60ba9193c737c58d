// The trust store of the system's places over arbitrary bytes: the bytes
// up to the first NUL as the file at the hashed name of a root "CN=fuzz
// root", the rest as the bundle beside it. Loads the store as the client
// does with no variable set, then verifies, twice, a leaf below that root
// (signed at start with the root's key, so a seed that holds the root's
// certificate reaches a chain that verifies): the directory look-up, the
// bundle's scan and parse and the choice between the two. Checks what
// holds for any input: a failed load has a text of one line.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "trust/trust_store.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The root's key; the seeds (fuzz/seeds/trust_store) hold its certificate.
constexpr char kRootKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgM7HLmtVIrpHFgLgt\n"
    "eEidINJ4WaYSJ9pqHmPj/mwEOpahRANCAAQm1sIDXeyDAoGgH0DK2MXlWz5Obs64\n"
    "ehy8vdaAVRtVS/yozkgl+wHSwUijTzlBeeeTqJuoCNXD4WkqwwWtEX3E\n"
    "-----END PRIVATE KEY-----\n";

struct World {
  std::string root;  // the system's root folder
  std::string hashed;
  std::string bundle;
  X509* leaf = nullptr;
};

// Made once, never destroyed (so that the removal at exit still has the
// folder's name).
const World& world() {
  static const World& made = *[] {
    auto* made = new World();
    World& w = *made;
    w.root = (std::filesystem::temp_directory_path() / "morvik-fuzz-XXXXXX").string();
    check(::mkdtemp(w.root.data()) != nullptr);
    std::filesystem::create_directories(w.root + "/etc/ssl/certs");
    BIO* keyText = BIO_new_mem_buf(kRootKey, -1);
    EVP_PKEY* rootKey = PEM_read_bio_PrivateKey(keyText, nullptr, nullptr, nullptr);
    BIO_free(keyText);
    EVP_PKEY* leafKey = EVP_EC_gen("P-256");
    check(rootKey != nullptr && leafKey != nullptr);
    w.leaf = X509_new();
    X509_set_version(w.leaf, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(w.leaf), 1);
    X509_gmtime_adj(X509_getm_notBefore(w.leaf), -3600);
    X509_gmtime_adj(X509_getm_notAfter(w.leaf), 3600L * 24 * 365);
    X509_NAME* issuer = X509_NAME_new();
    X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("fuzz root"), -1, -1,
                               0);
    X509_set_issuer_name(w.leaf, issuer);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(w.leaf), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("www.example.com"), -1, -1, 0);
    X509_set_pubkey(w.leaf, leafKey);
    check(X509_sign(w.leaf, rootKey, EVP_sha256()) > 0);
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08lx", X509_NAME_hash_ex(issuer, nullptr, nullptr, nullptr));
    w.hashed = w.root + "/etc/ssl/certs/" + hash + ".0";
    w.bundle = w.root + "/etc/ssl/certs/ca-certificates.crt";
    X509_NAME_free(issuer);
    EVP_PKEY_free(rootKey);
    EVP_PKEY_free(leafKey);
    return made;
  }();
  static const int removed = std::atexit([] { std::filesystem::remove_all(world().root); });
  (void)removed;
  return made;
}

void write(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const World& w = world();
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = in.find('\0');
  write(w.hashed, in.substr(0, nul));
  write(w.bundle, nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1));
  X509_STORE* store = X509_STORE_new();
  check(store != nullptr);
  std::string error;
  if (morvik::trust::loadTrustStore(store, {}, morvik::trust::systemTrustPlaces(w.root), error)) {
    for (int round = 0; round < 2; ++round) {
      X509_STORE_CTX* ctx = X509_STORE_CTX_new();
      check(ctx != nullptr && X509_STORE_CTX_init(ctx, store, w.leaf, nullptr) == 1);
      X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
      const int ok = X509_verify_cert(ctx);
      check(ok == 1 ? X509_STORE_CTX_get_error(ctx) == X509_V_OK : X509_STORE_CTX_get_error(ctx) != X509_V_OK);
      X509_STORE_CTX_free(ctx);
    }
  } else {
    check(!error.empty() && error.find('\n') == std::string::npos);
  }
  X509_STORE_free(store);
  return 0;
}
