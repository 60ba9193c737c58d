#include "trust/trust_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "common/regular_file.h"
#include "common/text.h"
#include "tls/openssl_error.h"
#include "trust/trust_places.h"

namespace morvik::trust {

using common::isDirectory;
using common::pathForMessage;
using common::readRegularFile;
using common::ReadStatus;

namespace {

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct InfoStackFree {
  void operator()(STACK_OF(X509_INFO) * infos) const { sk_X509_INFO_pop_free(infos, X509_INFO_free); }
};

// The most files one hash may have in a directory (<hash>.0, <hash>.1, ...).
constexpr int kMaxHashSuffix = 256;

bool isHashedName(const char* name) {
  int i = 0;
  for (; i < 8; ++i) {
    const char c = name[i];
    if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return false;
  }
  if (name[i] != '.') return false;
  ++i;
  if (name[i] < '0' || name[i] > '9') return false;
  for (++i; name[i] != '\0'; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// The last OpenSSL error's reason, for a message that must name one.
std::string openSslReasonText() {
  std::string reason = tls::lastOpenSslReason();
  return reason.empty() ? "unknown error" : reason;
}

// Refuses every pass phrase: without a callback OpenSSL would prompt on the
// terminal and read standard input for an encrypted block.
int refusePassPhrase(char*, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  return -1;
}

constexpr char kEncryptedBlock[] = "an encrypted PEM block (no pass phrase is asked for)";

using InfoStack = std::unique_ptr<STACK_OF(X509_INFO), InfoStackFree>;

// The blocks of PEM text; none with error set when the text does not parse.
InfoStack readPem(const std::string& text, std::string& error) {
  ERR_clear_error();
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) {
    error = "cannot allocate memory";
    return nullptr;
  }
  bool asked = false;
  InfoStack infos(PEM_X509_INFO_read_bio(bio.get(), nullptr, refusePassPhrase, &asked));
  if (!infos) error = asked ? kEncryptedBlock : "not PEM certificates (" + openSslReasonText() + ")";
  ERR_clear_error();
  return infos;
}

// True when PEM text holds at least one certificate.
bool holdsCertificate(const std::string& text) {
  std::string error;
  const InfoStack infos = readPem(text, error);
  if (!infos) return false;
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    if (sk_X509_INFO_value(infos.get(), i)->x509 != nullptr) return true;
  }
  return false;
}

// Adds the certificates of PEM text to store; their count, or none with error
// set when the text does not parse or a certificate cannot be added.
std::optional<int> addPemCertificates(X509_STORE* store, const std::string& text, std::string& error) {
  const InfoStack infos = readPem(text, error);
  if (!infos) return std::nullopt;
  int added = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    X509* cert = sk_X509_INFO_value(infos.get(), i)->x509;
    if (cert == nullptr) continue;
    if (X509_STORE_add_cert(store, cert) != 1) {
      error = "cannot add a certificate (" + openSslReasonText() + ")";
      ERR_clear_error();
      return std::nullopt;
    }
    ++added;
  }
  return added;
}

// Reads the bundle at path into store. ReadStatus::ok only when it held at
// least one certificate.
ReadStatus addBundle(X509_STORE* store, const std::string& path, std::string& error) {
  std::string text;
  const ReadStatus read = readRegularFile(path, text, error);
  if (read != ReadStatus::ok) return read;
  const std::optional<int> added = addPemCertificates(store, text, error);
  if (!added) return ReadStatus::failed;
  if (*added == 0) {
    error = "no certificate in it";
    return ReadStatus::failed;
  }
  return ReadStatus::ok;
}

// ---- The hashed directories, read lazily --------------------------------

using Directories = std::vector<std::string>;

// Puts the store's certificate with subject name into ret, as a lookup
// hands it over: borrowed, the store keeping its own reference (the caller
// takes one of its own from ret and never frees ret's). True when found.
bool retrieveFromStore(X509_STORE* store, const X509_NAME* name, X509_OBJECT* ret) {
  if (X509_STORE_lock(store) != 1) return false;
  X509* cert =
      X509_OBJECT_get0_X509(X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name));
  bool found = false;
  if (cert != nullptr && X509_OBJECT_set1_X509(ret, cert) == 1) {
    X509_free(cert);  // back to the store's reference alone: ret borrows it
    found = true;
  }
  X509_STORE_unlock(store);
  return found;
}

int bySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
  if (type != X509_LU_X509 || name == nullptr) return 0;
  const auto* dirs = static_cast<const Directories*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (dirs == nullptr || store == nullptr) return 0;
  int hashed = 0;
  const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &hashed);
  if (hashed != 1) return 0;
  char base[16];
  std::snprintf(base, sizeof base, "/%08lx.", hash);
  std::string text;
  std::string error;
  for (const std::string& dir : *dirs) {
    for (int n = 0; n < kMaxHashSuffix; ++n) {
      const std::string path = dir + base + std::to_string(n);
      const ReadStatus read = readRegularFile(path, text, error);
      if (read == ReadStatus::missing) break;
      if (read == ReadStatus::ok) addPemCertificates(store, text, error);  // one that fails is passed over
    }
    if (retrieveFromStore(store, name, ret)) return 1;
  }
  return 0;
}

void freeDirectories(X509_LOOKUP* lookup) {
  delete static_cast<Directories*>(X509_LOOKUP_get_method_data(lookup));
  X509_LOOKUP_set_method_data(lookup, nullptr);
}

// The method, made once and kept for the life of the process (stores refer
// to it and never free it).
X509_LOOKUP_METHOD* hashedDirectoryMethod() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("morvik hashed directories");
    if (m != nullptr) {
      X509_LOOKUP_meth_set_get_by_subject(m, bySubject);
      X509_LOOKUP_meth_set_free(m, freeDirectories);
    }
    return m;
  }();
  return method;
}

bool addDirectories(X509_STORE* store, const Directories& dirs, std::string& error) {
  X509_LOOKUP_METHOD* method = hashedDirectoryMethod();
  X509_LOOKUP* lookup = method != nullptr ? X509_STORE_add_lookup(store, method) : nullptr;
  if (lookup == nullptr) {
    error = "tls: cannot set up the certificate directory lookup";
    return false;
  }
  auto* held = static_cast<Directories*>(X509_LOOKUP_get_method_data(lookup));
  if (held == nullptr) {
    held = new Directories();
    X509_LOOKUP_set_method_data(lookup, held);
  }
  held->insert(held->end(), dirs.begin(), dirs.end());
  return true;
}

// ---- The system's bundle beside its directory ---------------------------

// The bundle beside a populated directory, trusted as OpenSSL's default
// paths trust the two: for a name the bundle holds, only the bundle's
// certificates are candidates. Its text is read and its blocks decoded (no
// certificate parsed) the first time a chain needs an issuer; it is parsed
// only when the directory's answer could differ from the bundle's.
struct BesideBundle {
  std::vector<std::string> paths;
  std::mutex mutex;
  bool scanned = false;
  std::string text;                               // of the first bundle that holds a PEM block
  std::string der;                                // its blocks' contents, one after another
  bool trustSettings = false;                     // it holds TRUSTED CERTIFICATE blocks
  std::unique_ptr<X509_STORE, StoreFree> parsed;  // its certificates alone, once parsed
};

void freeBesideBundle(void*, void* data, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<BesideBundle*>(data); }

int besideBundleIndex() {
  static const int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, freeBesideBundle);
  return index;
}

void scan(BesideBundle& bundle) {
  bundle.scanned = true;
  std::string why;
  for (const std::string& path : bundle.paths) {
    if (readRegularFile(path, bundle.text, why) != ReadStatus::ok) continue;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(bundle.text.data(), static_cast<int>(bundle.text.size())));
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    bool encrypted = false;  // the whole file fails to parse then, as in addBundle
    while (bio && PEM_read_bio(bio.get(), &name, &header, &data, &length) == 1) {
      EVP_CIPHER_INFO cipher;
      encrypted = encrypted || PEM_get_EVP_CIPHER_INFO(header, &cipher) != 1 || cipher.cipher != nullptr;
      bundle.der.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
      bundle.trustSettings = bundle.trustSettings || std::string_view(name) == PEM_STRING_X509_TRUSTED;
      OPENSSL_free(name);
      OPENSSL_free(header);
      OPENSSL_free(data);
    }
    ERR_clear_error();
    if (!bundle.der.empty() && !encrypted) return;
    bundle.text.clear();
    bundle.der.clear();
    bundle.trustSettings = false;
  }
}

// The certificates of the scanned bundle, in store and in a store of their
// own (for the names the bundle holds).
void parse(BesideBundle& bundle, X509_STORE* store) {
  bundle.parsed.reset(X509_STORE_new());
  std::string why;
  if (bundle.parsed && addPemCertificates(bundle.parsed.get(), bundle.text, why)) {
    addPemCertificates(store, bundle.text, why);
  }
  bundle.text.clear();
}

bool derHolds(const std::string& der, const std::string& part) {
  return !part.empty() && der.find(part) != std::string::npos;
}

template <typename T>
std::string encoded(const T* value, int (*i2d)(const T*, unsigned char**)) {
  unsigned char* out = nullptr;
  const int length = i2d(value, &out);
  std::string bytes =
      length > 0 ? std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length)) : "";
  OPENSSL_free(out);
  return bytes;
}

bool validAtVerificationTime(X509_STORE_CTX* ctx, const X509* cert) {
  const X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  time_t when = 0;
  time_t* at = nullptr;
  if ((X509_VERIFY_PARAM_get_flags(param) & X509_V_FLAG_USE_CHECK_TIME) != 0) {
    when = X509_VERIFY_PARAM_get_time(param);
    at = &when;
  }
  return X509_cmp_time(X509_get0_notBefore(cert), at) < 0 && X509_cmp_time(X509_get0_notAfter(cert), at) > 0;
}

// True when the directory's issuer is what the bundle would give too: it is
// valid now, no trust settings are involved, and the bundle holds either
// this very certificate or no certificate that names its subject at all.
bool bundleAgrees(const BesideBundle& bundle, X509_STORE_CTX* ctx, X509* issuer) {
  if (bundle.trustSettings || X509_get0_trust_objects(issuer) != nullptr ||
      X509_get0_reject_objects(issuer) != nullptr || !validAtVerificationTime(ctx, issuer)) {
    return false;
  }
  return derHolds(bundle.der, encoded<X509>(issuer, i2d_X509)) ||
         !derHolds(bundle.der, encoded<X509_NAME>(X509_get_subject_name(issuer), i2d_X509_NAME));
}

// The issuer of cert as OpenSSL's own look-up chooses it among the bundle's
// certificates (in a context of the same parameters).
int issuerInBundle(X509** issuer, X509_STORE_CTX* ctx, X509_STORE* bundle, X509* cert) {
  X509_STORE_CTX* inBundle = X509_STORE_CTX_new();
  int found = -1;
  if (inBundle != nullptr && X509_STORE_CTX_init(inBundle, bundle, cert, nullptr) == 1 &&
      X509_VERIFY_PARAM_set1(X509_STORE_CTX_get0_param(inBundle), X509_STORE_CTX_get0_param(ctx)) == 1) {
    found = X509_STORE_CTX_get1_issuer(issuer, inBundle, cert);
  }
  X509_STORE_CTX_free(inBundle);
  return found;
}

// The store's issuer look-up beside a bundle: the directory's answer while
// the bundle agrees with it (read, not parsed); else the bundle, parsed
// once, for the names it holds, and the directory for the others.
int issuerBesideBundle(X509** issuer, X509_STORE_CTX* ctx, X509* cert) {
  X509_STORE* store = X509_STORE_CTX_get0_store(ctx);
  auto* bundle = static_cast<BesideBundle*>(X509_STORE_get_ex_data(store, besideBundleIndex()));
  if (bundle == nullptr) return X509_STORE_CTX_get1_issuer(issuer, ctx, cert);
  std::unique_lock<std::mutex> hold(bundle->mutex);
  if (!bundle->scanned) scan(*bundle);
  if (!bundle->parsed) {
    hold.unlock();
    const int found = X509_STORE_CTX_get1_issuer(issuer, ctx, cert);
    if (found < 0 || (found == 1 && bundleAgrees(*bundle, ctx, *issuer))) return found;
    if (found == 0 && !derHolds(bundle->der, encoded<X509_NAME>(X509_get_issuer_name(cert), i2d_X509_NAME))) {
      return 0;  // neither place holds the name
    }
    if (found == 1) {
      X509_free(*issuer);
      *issuer = nullptr;
    }
    hold.lock();
    if (!bundle->parsed) parse(*bundle, store);
  }
  X509_STORE* parsed = bundle->parsed.get();
  hold.unlock();
  if (parsed != nullptr && X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(parsed), X509_LU_X509,
                                                           X509_get_issuer_name(cert)) != nullptr) {
    return issuerInBundle(issuer, ctx, parsed, cert);
  }
  return X509_STORE_CTX_get1_issuer(issuer, ctx, cert);
}

bool addBesideBundle(X509_STORE* store, const std::vector<std::string>& bundles, std::string& error) {
  auto* bundle = new BesideBundle();
  bundle->paths = bundles;
  if (besideBundleIndex() < 0 || X509_STORE_set_ex_data(store, besideBundleIndex(), bundle) != 1) {
    delete bundle;
    error = "tls: cannot set up the certificate bundle lookup";
    return false;
  }
  X509_STORE_set_get_issuer(store, issuerBesideBundle);
  return true;
}

std::string envOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

TrustPlaces systemTrustPlaces(std::string_view root) {
  TrustPlaces places;
  for (const SystemPlace& place : kSystemTrustPlaces) {
    std::vector<std::string>& list = place.kind == PlaceKind::hashedDir ? places.hashedDirs : places.bundles;
    list.push_back(std::string(root) += place.path);
  }
  return places;
}

TrustVariables trustVariablesFromEnvironment() {
  return TrustVariables{envOrEmpty(X509_get_default_cert_file_env()), envOrEmpty(X509_get_default_cert_dir_env())};
}

HashedScan scanHashedDirectory(int dirFd, const std::string& dir, std::string& error) {
  std::unique_ptr<DIR, DirClose> handle(::fdopendir(dirFd));
  if (!handle) {
    error = "cannot read the directory: " + common::errnoText(errno);
    ::close(dirFd);
    return HashedScan::failed;
  }
  std::string text;
  std::string why;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) break;
    if (!isHashedName(entry->d_name)) continue;
    // Links followed: a dangling one, or one to a FIFO or a directory, is
    // not a certificate.
    if (readRegularFile(dir + "/" + entry->d_name, text, why) == ReadStatus::ok && holdsCertificate(text)) {
      return HashedScan::populated;
    }
  }
  if (errno != 0) {
    error = "cannot read the directory: " + common::errnoText(errno);
    return HashedScan::failed;
  }
  return HashedScan::none;
}

HashedScan scanHashedDirectory(const std::string& dir, std::string& error) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return HashedScan::none;  // nothing there
    error = common::errnoText(err);
    return HashedScan::failed;
  }
  return scanHashedDirectory(fd, dir, error);
}

bool hasHashedCertificates(const char* dir) {
  std::string error;
  return scanHashedDirectory(dir, error) == HashedScan::populated;
}

bool loadTrustStore(X509_STORE* store, const TrustVariables& variables, const TrustPlaces& places, std::string& error) {
  std::string why;
  bool haveFile = false;
  if (!variables.certFile.empty()) {
    if (addBundle(store, variables.certFile, why) != ReadStatus::ok) {
      error = "tls: cannot load SSL_CERT_FILE " + pathForMessage(variables.certFile) + ": " + why;
      return false;
    }
    haveFile = true;
  }

  if (!variables.certDir.empty()) {
    Directories dirs;
    bool populated = false;
    std::string_view list = variables.certDir;
    while (true) {
      const std::size_t colon = list.find(':');
      const std::string dir(list.substr(0, colon));
      if (!dir.empty()) {
        std::string why;
        HashedScan scan = HashedScan::failed;
        if (isDirectory(dir, why)) scan = scanHashedDirectory(dir, why);
        if (scan == HashedScan::failed) {
          error = "tls: cannot use SSL_CERT_DIR entry " + pathForMessage(dir) + ": " + why;
          return false;
        }
        populated = populated || scan == HashedScan::populated;
        dirs.push_back(dir);
      }
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
    if (!haveFile && !populated) {
      error = "tls: no trusted certificates found in SSL_CERT_DIR " + pathForMessage(variables.certDir);
      return false;
    }
    return addDirectories(store, dirs, error);
  }

  Directories populated;
  std::string lookedAt;  // the places, for the text when nothing is found
  for (const std::string& dir : places.hashedDirs) {
    std::string why;
    const HashedScan scan = scanHashedDirectory(dir, why);
    if (scan == HashedScan::populated) populated.push_back(dir);
    lookedAt += (lookedAt.empty() ? "" : ", ") + pathForMessage(dir);
    if (scan == HashedScan::failed) lookedAt += " (" + why + ")";
  }
  if (haveFile) {  // SSL_CERT_FILE takes the place of the bundles
    return populated.empty() || addDirectories(store, populated, error);
  }
  if (!populated.empty()) {
    return addDirectories(store, populated, error) && addBesideBundle(store, places.bundles, error);
  }
  for (const std::string& bundle : places.bundles) {
    if (addBundle(store, bundle, why) == ReadStatus::ok) return true;
    lookedAt += (lookedAt.empty() ? "" : ", ") + pathForMessage(bundle);
  }
  error = "tls: no trusted certificates found in " + lookedAt + "; set SSL_CERT_FILE or SSL_CERT_DIR";
  return false;
}

bool loadTrustStore(SSL_CTX* ctx, std::string& error) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  if (store == nullptr) {
    error = "tls: the client has no certificate store";
    return false;
  }
  return loadTrustStore(store, trustVariablesFromEnvironment(), systemTrustPlaces(), error);
}

}  // namespace morvik::trust
