#include "tls/trust_store.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "common/text.h"
#include "tls/openssl_error.h"
#include "tls/regular_file.h"

namespace morvik::tls {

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
  std::string reason = lastOpenSslReason();
  return reason.empty() ? "unknown error" : reason;
}

// Adds the certificates of PEM text to store; their count, or none with error
// set when the text does not parse or a certificate cannot be added.
std::optional<int> addPemCertificates(X509_STORE* store, const std::string& text, std::string& error) {
  ERR_clear_error();
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) {
    error = "cannot allocate memory";
    return std::nullopt;
  }
  std::unique_ptr<STACK_OF(X509_INFO), InfoStackFree> infos(PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
  if (!infos) {
    error = "not PEM certificates (" + openSslReasonText() + ")";
    ERR_clear_error();
    return std::nullopt;
  }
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

std::string envOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

TrustPlaces systemTrustPlaces(std::string_view root) {
  const std::string r(root);
  return TrustPlaces{
      {r + "/etc/ssl/certs"},
      {r + "/etc/ssl/certs/ca-certificates.crt", r + "/etc/pki/tls/certs/ca-bundle.crt", r + "/etc/ssl/ca-bundle.pem",
       r + "/etc/ssl/cert.pem"},
  };
}

TrustVariables trustVariablesFromEnvironment() {
  return TrustVariables{envOrEmpty(X509_get_default_cert_file_env()), envOrEmpty(X509_get_default_cert_dir_env())};
}

namespace {

// "tls: no trusted certificates found in A, B, ...; set SSL_CERT_FILE or
// SSL_CERT_DIR".
std::string systemStoreMissingText(const std::vector<std::string>& lookedAt) {
  std::string text = "tls: no trusted certificates found in ";
  for (std::size_t i = 0; i < lookedAt.size(); ++i) {
    if (i > 0) text += ", ";
    text += pathForMessage(lookedAt[i]);
  }
  return text + "; set SSL_CERT_FILE or SSL_CERT_DIR";
}

}  // namespace

bool hasHashedCertificates(const char* dir) {
  std::unique_ptr<DIR, DirClose> handle(::opendir(dir));  // O_DIRECTORY, non-blocking, close-on-exec
  if (!handle) return false;
  while (const dirent* entry = ::readdir(handle.get())) {
    if (isHashedName(entry->d_name)) return true;
  }
  return false;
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
        if (std::string why; !isDirectory(dir, why)) {
          error = "tls: cannot use SSL_CERT_DIR entry " + pathForMessage(dir) + ": " + why;
          return false;
        }
        populated = populated || hasHashedCertificates(dir.c_str());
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

  for (const std::string& dir : places.hashedDirs) {
    if (std::string why; isDirectory(dir, why) && hasHashedCertificates(dir.c_str())) {
      return addDirectories(store, {dir}, error);  // with SSL_CERT_FILE or alone
    }
  }
  if (haveFile) return true;  // SSL_CERT_FILE takes the place of the bundles
  for (const std::string& bundle : places.bundles) {
    if (addBundle(store, bundle, why) == ReadStatus::ok) return true;
  }
  std::vector<std::string> lookedAt = places.hashedDirs;
  lookedAt.insert(lookedAt.end(), places.bundles.begin(), places.bundles.end());
  error = systemStoreMissingText(lookedAt);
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

}  // namespace morvik::tls
