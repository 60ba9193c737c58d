/*
 * Picks at most one OpenSSL configuration file, reads it whole and runs its modules against a
 * library context. startOpenSsl initialises the library first, then hands the environment's value
 * and the system places to loadOpenSslConfig, which passes the chosen file's text to applyConfig.
 * The reason for a failure travels back as text and gains the file's path on the way. The flag
 * that applyConfig sets decides between passedOver and fatal, and startOpenSsl turns only fatal
 * into its own failure.
 */
#include "tls/openssl_config.h"

#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <memory>

#include "tls/openssl_error.h"
#include "tls/regular_file.h"

namespace morvik::tls {

namespace {

struct ConfFree {
  void operator()(CONF* conf) const { NCONF_free(conf); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// Parses text and runs its modules in libctx; false with error on failure,
// fatal when the file asks for config_diagnostics.
bool applyConfig(const std::string& text, OSSL_LIB_CTX* libctx, std::string& error, bool& fatal) {
  // Errors queued after this mark are dropped by ERR_pop_to_mark, so entries the caller already
  // had survive. Each return path must pop its mark exactly once.
  ERR_set_mark();
  std::unique_ptr<CONF, ConfFree> conf(NCONF_new_ex(libctx, nullptr));
  // The memory BIO reads text in place without copying it, so text must outlive bio.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!conf || !bio) {
    ERR_pop_to_mark();
    error = "cannot allocate memory";
    return false;
  }
  long errorLine = -1;
  if (NCONF_load_bio(conf.get(), bio.get(), &errorLine) <= 0) {
    error = "does not parse";
    if (errorLine > 0) error += " (line " + std::to_string(errorLine) + ")";
    ERR_pop_to_mark();
    return false;
  }
  // Read before the modules run, so that their failure can be graded. A missing or non-numeric
  // value counts as 0, and the error such a lookup queues is dropped by the pop below.
  long diagnostics = 0;
  if (NCONF_get_number_e(conf.get(), nullptr, "config_diagnostics", &diagnostics) != 1) diagnostics = 0;
  ERR_pop_to_mark();
  ERR_set_mark();
  OPENSSL_load_builtin_modules();
  // With no application name, the modules come from the section that openssl_conf names; a file
  // without that entry loads nothing and still succeeds.
  if (CONF_modules_load(conf.get(), nullptr, CONF_MFLAGS_DEFAULT_SECTION) <= 0) {
    // The text must be taken before the pop, which removes the error it quotes.
    error = "does not load: " + lastOpenSslError();
    fatal = diagnostics != 0;
    ERR_pop_to_mark();
    return false;
  }
  ERR_pop_to_mark();
  return true;
}

}  // namespace

std::vector<std::string> systemConfigPlaces(std::string_view root) {
  const std::string r(root);
  return {r + "/etc/ssl/openssl.cnf", r + "/etc/pki/tls/openssl.cnf"};
}

ConfigStatus loadOpenSslConfig(const std::string& variable, const std::vector<std::string>& places,
                               std::string& file, std::string& error, OSSL_LIB_CTX* libctx) {
  file.clear();
  std::string text;
  std::string why;
  if (!variable.empty()) {
    file = variable;
    // A variable that is set rules out the system places: when its file is missing or unreadable,
    // nothing else is tried.
    if (readRegularFile(variable, text, why) != ReadStatus::ok) {
      error = "tls: OPENSSL_CONF " + pathForMessage(variable) + " not used: " + why;
      return ConfigStatus::passedOver;
    }
  } else {
    for (const std::string& place : places) {
      if (readRegularFile(place, text, why) == ReadStatus::ok) {
        file = place;
        break;
      }
    }
    // An empty file means that no place could be read, whether missing or refused; the reasons for
    // the places are not reported.
    if (file.empty()) return ConfigStatus::none;
  }
  // Stays false when the text does not parse, because applyConfig sets it only after a module
  // failure; such a file is passedOver.
  bool fatal = false;
  if (!applyConfig(text, libctx, why, fatal)) {
    error = "tls: OpenSSL configuration " + pathForMessage(file) + " " + why;
    return fatal ? ConfigStatus::fatal : ConfigStatus::passedOver;
  }
  return ConfigStatus::loaded;
}

bool startOpenSsl(std::string& error) {
  // No clean-up at exit: the process may end while another task is inside
  // an exchange, and OpenSSL must not be torn down under it.
  if (OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_LOAD_SSL_STRINGS |
                           OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                       nullptr) != 1) {
    error = "tls: cannot start OpenSSL: " + lastOpenSslError();
    return false;
  }
  const char* variable = std::getenv("OPENSSL_CONF");
  std::string file;
  std::string why;
  const ConfigStatus status = loadOpenSslConfig(variable != nullptr ? variable : "", systemConfigPlaces(), file, why);
  // Leaves the queue empty, so that a later message does not quote an error from the
  // configuration.
  ERR_clear_error();
  if (status == ConfigStatus::fatal) {
    error = why;
    return false;
  }
  return true;  // any other failure: OpenSSL's built-in settings, as OpenSSL itself does
}

}  // namespace morvik::tls
