// The configuration's load over arbitrary bytes as the file: OpenSSL's
// reading under its deadline, the checks of its modules (engines, provider
// modules that are not regular files) and their load, in a library context
// of each input's own. Checks what holds for any input: the file is the
// one named, and a failure has a text of one line.
#include <openssl/crypto.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tls/openssl_config.h"

namespace {

// A reading abandoned at its deadline may still be inside OpenSSL at exit:
// OpenSSL is not torn down then, as the tool never tears it down.
[[maybe_unused]] const bool kNoCleanUpAtExit =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;

void check(bool condition) {
  if (!condition) std::abort();
}

// A folder of this process's own for the file, removed at exit (never
// destroyed itself, so that the removal still has its name).
const std::string& folder() {
  static const std::string& path = *[] {
    auto* name = new std::string((std::filesystem::temp_directory_path() / "morvik-fuzz-XXXXXX").string());
    check(::mkdtemp(name->data()) != nullptr);
    return name;
  }();
  static const int removed = std::atexit([] { std::filesystem::remove_all(folder()); });
  (void)removed;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = folder() + "/openssl.cnf";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  OSSL_LIB_CTX* libctx = OSSL_LIB_CTX_new();
  check(libctx != nullptr);
  std::string file;
  std::string error;
  const morvik::tls::ConfigStatus status = morvik::tls::loadOpenSslConfig(path, {}, file, error, libctx);
  check(file == path);
  check(status != morvik::tls::ConfigStatus::none);
  check((status == morvik::tls::ConfigStatus::loaded) == error.empty());
  check(error.find('\n') == std::string::npos);
  // An abandoned reading may still use its context: that one is kept.
  if (error.find("not read within") == std::string::npos) OSSL_LIB_CTX_free(libctx);
  return 0;
}
