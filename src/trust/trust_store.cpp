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
struct InfoStackFree {
  void operator()(STACK_OF(X509_INFO) * infos) const { sk_X509_INFO_pop_free(infos, X509_INFO_free); }
};

// The most files one hash may have in a directory (<hash>.0, <hash>.1, ...).
constexpr int kMaxHashSuffix = 256;

bool isHashedName(const char* name) {
  int i = 0;
  for (; i < 8; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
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
  X509* cert = X509_OBJECT_get0_X509(X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509,
                                                                     name));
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

// ---- The system's bundle beside its directory, parsed on demand --------

// The bundles to try, in order, the first time a chain needs one.
struct PendingBundles {
  std::vector<std::string> paths;
  std::mutex mutex;
  bool tried = false;
};

void freePendingBundles(void*, void* data, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<PendingBundles*>(data);
}

int pendingBundlesIndex() {
  static const int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, freePendingBundles);
  return index;
}

// Adds the first usable pending bundle of store to it, once. True when this
// call added certificates (the caller asks the store again).
bool loadPendingBundle(X509_STORE* store) {
  auto* pending = static_cast<PendingBundles*>(X509_STORE_get_ex_data(store, pendingBundlesIndex()));
  if (pending == nullptr) return false;
  const std::lock_guard<std::mutex> hold(pending->mutex);
  if (pending->tried) return false;
  pending->tried = true;
  std::string why;
  for (const std::string& bundle : pending->paths) {
    if (addBundle(store, bundle, why) == ReadStatus::ok) return true;  // one that cannot be used is passed over
  }
  return false;
}

// True when the peer sent a certificate, other than cert itself, that may
// have issued it: the chain can go on without the trusted certificates.
bool peerSentIssuerOf(X509_STORE_CTX* ctx, X509* cert) {
  STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(ctx);
  for (int i = 0; i < sk_X509_num(sent); ++i) {
    X509* candidate = sk_X509_value(sent, i);
    if (candidate != cert && X509_cmp(candidate, cert) != 0 && X509_check_issued(candidate, cert) == X509_V_OK) {
      return true;
    }
  }
  return false;
}

// The store's issuer look-up while a bundle is pending: the store and its
// directory first; the bundle is parsed only at a dead end, where neither
// they nor the peer's certificates have an issuer for cert.
int issuerWithPendingBundle(X509** issuer, X509_STORE_CTX* ctx, X509* cert) {
  const int found = X509_STORE_CTX_get1_issuer(issuer, ctx, cert);
  if (found != 0 || peerSentIssuerOf(ctx, cert)) return found;
  if (!loadPendingBundle(X509_STORE_CTX_get0_store(ctx))) return 0;
  return X509_STORE_CTX_get1_issuer(issuer, ctx, cert);
}

bool addPendingBundles(X509_STORE* store, const std::vector<std::string>& bundles, std::string& error) {
  auto* pending = new PendingBundles();
  pending->paths = bundles;
  if (pendingBundlesIndex() < 0 || X509_STORE_set_ex_data(store, pendingBundlesIndex(), pending) != 1) {
    delete pending;
    error = "tls: cannot set up the certificate bundle lookup";
    return false;
  }
  X509_STORE_set_get_issuer(store, issuerWithPendingBundle);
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

bool loadTrustStore(X509_STORE* store, const TrustVariables& variables, const TrustPlaces& places,
                    std::string& error) {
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
    return addDirectories(store, populated, error) && addPendingBundles(store, places.bundles, error);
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
