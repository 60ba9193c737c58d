#include "tls/trust_store.h"

#include <dirent.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace morvik::tls {

namespace {

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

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

}  // namespace

bool hasHashedCertificates(const char* dir) {
  std::unique_ptr<DIR, DirClose> handle(::opendir(dir));  // opendir sets close-on-exec
  if (!handle) return false;
  while (const dirent* entry = ::readdir(handle.get())) {
    if (isHashedName(entry->d_name)) return true;
  }
  return false;
}

void loadTrustStore(SSL_CTX* ctx) {
  const char* file = std::getenv(X509_get_default_cert_file_env());
  const char* dirFromEnv = std::getenv(X509_get_default_cert_dir_env());
  const char* dir = dirFromEnv != nullptr ? dirFromEnv : X509_get_default_cert_dir();
  if (file != nullptr) {
    SSL_CTX_load_verify_file(ctx, file);
  } else if (dirFromEnv == nullptr && !hasHashedCertificates(dir)) {
    SSL_CTX_load_verify_file(ctx, X509_get_default_cert_file());
  }
  SSL_CTX_load_verify_dir(ctx, dir);  // may be a colon-separated list
}

}  // namespace morvik::tls
