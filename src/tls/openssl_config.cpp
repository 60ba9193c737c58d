#include "tls/openssl_config.h"

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "common/regular_file.h"
#include "tls/config_reader.h"
#include "tls/openssl_error.h"

namespace morvik::tls {

using common::OpenedFile;
using common::openWithoutBlocking;
using common::pathForMessage;
using common::readRegularFile;
using common::ReadStatus;

namespace {

// The modules OpenSSL has built in, in the order it matches a name of the
// init section against them: the name up to its last '.' as a prefix of the
// module's name.
std::string_view moduleOf(std::string_view name) {
  static constexpr std::string_view kModules[] = {"oid_section", "stbl_section",
#ifndef OPENSSL_NO_ENGINE
                                                  "engines",
#endif
                                                  "alg_section", "ssl_conf",     "providers", "random"};
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = name.substr(0, dot == std::string_view::npos ? name.size() : dot);
  for (const std::string_view module : kModules) {
    if (stem.size() <= module.size() && module.substr(0, stem.size()) == stem) return module;
  }
  return {};
}

std::string_view afterDot(std::string_view name) {
  const std::size_t dot = name.find('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// The file OpenSSL would load for a provider section (module = PATH, else
// the provider's name with .so), relative names in OPENSSL_MODULES or the
// library's own modules folder; error when it is there and not a regular
// file, which dlopen would wait on.
bool providerModuleIsSafe(CONF* conf, std::string_view entry, const char* section, std::string& error) {
  const STACK_OF(CONF_VALUE)* values = NCONF_get_section(conf, section);
  if (values == nullptr) return true;  // OpenSSL refuses the file itself
  std::string name(afterDot(entry));
  std::string module;
  for (int i = 0; i < sk_CONF_VALUE_num(values); ++i) {
    const CONF_VALUE* value = sk_CONF_VALUE_value(values, i);
    const std::string_view key = afterDot(value->name);
    if (key == "identity") name = value->value;
    if (key == "module") module = value->value;
  }
  std::string path = module;
  if (path.empty()) path = name.find('/') == std::string::npos ? name + ".so" : name;
  if (path.empty() || path[0] != '/') {
    const char* variable = ::secure_getenv("OPENSSL_MODULES");
    const char* folder = variable != nullptr ? variable : OPENSSL_info(OPENSSL_INFO_MODULES_DIR);
    if (folder == nullptr) return true;
    path = std::string(folder) + "/" + path;
  }
  OpenedFile file;
  std::string why;
  if (openWithoutBlocking(path, file, why) != ReadStatus::ok || file.regular) return true;  // dlopen fails alike
  error = "provider module " + pathForMessage(path) + ": " +
          (file.directory ? "a directory, not a regular file" : "not a regular file");
  return false;
}

// False with error when a module of the configuration would open a file
// that could block: an engine (the client loads none) or a provider
// module that is not a regular file. Names of no built-in module fail in
// CONF_modules_load, which loads no shared object for them (CONF_MFLAGS_NO_DSO).
bool modulesAreSafe(CONF* conf, std::string& error) {
  const char* init = NCONF_get_string(conf, nullptr, "openssl_conf");
  if (init == nullptr) return true;
  const STACK_OF(CONF_VALUE)* modules = NCONF_get_section(conf, init);
  if (modules == nullptr) return true;
  for (int i = 0; i < sk_CONF_VALUE_num(modules); ++i) {
    const CONF_VALUE* module = sk_CONF_VALUE_value(modules, i);
    const std::string_view kind = moduleOf(module->name);
    const STACK_OF(CONF_VALUE)* entries = NCONF_get_section(conf, module->value);
    if (kind == "engines" && entries != nullptr && sk_CONF_VALUE_num(entries) > 0) {
      error = "engines, which the client does not load";
      return false;
    }
    if (kind != "providers" || entries == nullptr) continue;
    for (int j = 0; j < sk_CONF_VALUE_num(entries); ++j) {
      const CONF_VALUE* entry = sk_CONF_VALUE_value(entries, j);
      if (!providerModuleIsSafe(conf, entry->name, entry->value, error)) return false;
    }
  }
  return true;
}

// Runs the modules of conf in its library context; false with error on
// failure, fatal when the file asks for config_diagnostics.
bool applyConfig(CONF* conf, std::string& error, bool& fatal) {
  ERR_set_mark();
  long diagnostics = 0;
  if (NCONF_get_number_e(conf, nullptr, "config_diagnostics", &diagnostics) != 1) diagnostics = 0;
  ERR_pop_to_mark();
  std::string unsafe;
  if (!modulesAreSafe(conf, unsafe)) {
    error = "does not load: " + unsafe;
    fatal = diagnostics != 0;
    return false;
  }
  ERR_set_mark();
  OPENSSL_load_builtin_modules();
  if (CONF_modules_load(conf, nullptr, CONF_MFLAGS_DEFAULT_SECTION | CONF_MFLAGS_NO_DSO) <= 0) {
    error = "does not load: " + lastOpenSslError();
    fatal = diagnostics != 0;
    ERR_pop_to_mark();
    return false;
  }
  ERR_pop_to_mark();
  return true;
}

// The file chosen (status loaded, still to be read), or nothing to read
// (status none, or passedOver with error).
struct Chosen {
  ConfigStatus status = ConfigStatus::loaded;
  std::string file;
  std::string error;
};

Chosen choose(const std::string& variable, const std::vector<std::string>& places) {
  Chosen chosen;
  std::string text;
  std::string why;
  if (!variable.empty()) {
    chosen.file = variable;
    if (readRegularFile(variable, text, why) != ReadStatus::ok) {
      chosen.error = "tls: OPENSSL_CONF " + pathForMessage(variable) + " not used: " + why;
      chosen.status = ConfigStatus::passedOver;
      return chosen;
    }
  } else {
    for (const std::string& place : places) {
      if (readRegularFile(place, text, why) == ReadStatus::ok) {
        chosen.file = place;
        break;
      }
    }
    if (chosen.file.empty()) {
      chosen.status = ConfigStatus::none;
      return chosen;
    }
  }
  return chosen;
}

ConfigStatus finish(const Chosen& chosen, OSSL_LIB_CTX* libctx, std::string& file, std::string& error) {
  file = chosen.file;
  error = chosen.error;
  if (chosen.status != ConfigStatus::loaded) return chosen.status;
  Conf conf;
  long line = -1;
  const std::string name = "tls: OpenSSL configuration " + pathForMessage(file) + " ";
  switch (readConfigWithin(file, libctx, kConfigReadDeadline, conf, line)) {
    case ConfigRead::late:
      error = name + "not used: not read within " + std::to_string(kConfigReadDeadline.count()) + " ms";
      return ConfigStatus::passedOver;
    case ConfigRead::doesNotParse:
      error = name + "does not parse" + (line > 0 ? " (line " + std::to_string(line) + ")" : "");
      return ConfigStatus::passedOver;
    case ConfigRead::read: break;
  }
  std::string why;
  bool fatal = false;
  if (!applyConfig(conf.get(), why, fatal)) {
    error = name + why;
    return fatal ? ConfigStatus::fatal : ConfigStatus::passedOver;
  }
  return ConfigStatus::loaded;
}

bool initOpenSsl(std::string& error) {
  // No clean-up at exit: the process may end while another task is inside
  // an exchange, and OpenSSL must not be torn down under it.
  if (OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_LOAD_SSL_STRINGS |
                           OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                       nullptr) != 1) {
    error = "tls: cannot start OpenSSL: " + lastOpenSslError();
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> systemConfigPlaces(std::string_view root) {
  const std::string r(root);
  return {r + "/etc/ssl/openssl.cnf", r + "/etc/pki/tls/openssl.cnf"};
}

ConfigStatus loadOpenSslConfig(const std::string& variable, const std::vector<std::string>& places, std::string& file,
                               std::string& error, OSSL_LIB_CTX* libctx) {
  return finish(choose(variable, places), libctx, file, error);
}

bool startOpenSsl(std::string& error, OwnTlsSettings& own) {
  if (!initOpenSsl(error) || !takeOwnTlsSettings(own, error)) return false;
  const char* variable = std::getenv("OPENSSL_CONF");
  std::string file;
  std::string why;
  const ConfigStatus status = loadOpenSslConfig(variable != nullptr ? variable : "", systemConfigPlaces(), file, why);
  ERR_clear_error();
  if (status == ConfigStatus::fatal) {
    error = why;
    return false;
  }
  return true;  // any other failure: OpenSSL's built-in settings, as OpenSSL itself does
}

}  // namespace morvik::tls
