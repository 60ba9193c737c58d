#include "tls/config_reader.h"

#include <openssl/err.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace morvik::tls {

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

namespace {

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

ConfigReading::ConfigReading(const std::string& path, OSSL_LIB_CTX* libctx)
    : reading_(std::make_shared<Reading>()), started_(std::chrono::steady_clock::now()) {
  try {
    std::thread(readInto, reading_, path, libctx).detach();
    running_ = true;
  } catch (const std::system_error&) {  // NOLINT(bugprone-empty-catch): running_ stays false
    // No thread to read it in: as if it never came.
  }
}

ConfigRead ConfigReading::finish(std::chrono::milliseconds deadline, Conf& conf, long& line) {
  line = -1;
  if (!running_) return ConfigRead::late;
  running_ = false;
  std::unique_lock<std::mutex> hold(reading_->mutex);
  if (!reading_->done.wait_until(hold, started_ + deadline, [&] { return reading_->finished; })) {
    reading_->abandoned = true;
    return ConfigRead::late;
  }
  line = reading_->line;
  if (!reading_->parsed) return ConfigRead::doesNotParse;
  conf = std::move(reading_->conf);
  return ConfigRead::read;
}

ConfigRead readConfigWithin(const std::string& path, OSSL_LIB_CTX* libctx, std::chrono::milliseconds deadline,
                            Conf& conf, long& line) {
  return ConfigReading(path, libctx).finish(deadline, conf, line);
}

}  // namespace morvik::tls
