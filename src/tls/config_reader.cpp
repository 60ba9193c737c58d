#include "tls/config_reader.h"

#include <openssl/err.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace morvik::tls {

namespace {

// What the reading thread and the waiting caller share; the last of the two
// to let go frees it.
struct Reading {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool abandoned = false;
  Conf conf;
  bool parsed = false;
  long line = -1;
};

void readInto(const std::shared_ptr<Reading>& reading, const std::string& path, OSSL_LIB_CTX* libctx) {
  Conf conf(NCONF_new_ex(libctx, nullptr));
  long line = -1;
  const bool parsed = conf && NCONF_load(conf.get(), path.c_str(), &line) > 0;
  ERR_clear_error();  // this thread's queue
  const std::lock_guard<std::mutex> hold(reading->mutex);
  if (reading->abandoned) return;  // conf is freed here
  reading->conf = std::move(conf);
  reading->parsed = parsed;
  reading->line = line;
  reading->finished = true;
  reading->done.notify_one();
}

}  // namespace

ConfigRead readConfigWithin(const std::string& path, OSSL_LIB_CTX* libctx, std::chrono::milliseconds deadline,
                            Conf& conf, long& line) {
  line = -1;
  auto reading = std::make_shared<Reading>();
  try {
    std::thread(readInto, reading, path, libctx).detach();
  } catch (const std::system_error&) {
    return ConfigRead::late;  // no thread to read it in: as if it never came
  }
  std::unique_lock<std::mutex> hold(reading->mutex);
  if (!reading->done.wait_for(hold, deadline, [&] { return reading->finished; })) {
    reading->abandoned = true;
    return ConfigRead::late;
  }
  line = reading->line;
  if (!reading->parsed) return ConfigRead::doesNotParse;
  conf = std::move(reading->conf);
  return ConfigRead::read;
}

}  // namespace morvik::tls
