#include "console/system_inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/text.h"
#include "common/unique_fd.h"
#include "console/fd_write.h"
#include "console/terminfo_search.h"

namespace morvik::console {

VersionFileRead readVersionFile(const char* path) {
  VersionFileRead read;
  // Opened like a capability entry: without blocking, and only a regular
  // file counts, so a FIFO or a device in its place cannot stall the start.
  common::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return read;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return read;
  read.opened = true;
  char buffer[1024];
  ssize_t n;
  do {
    n = ::read(fd.get(), buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  // A failed read leaves no contents, which decides nothing.
  if (n > 0) read.bytes.assign(buffer, static_cast<std::size_t>(n));
  if (int error = fd.close(); error != 0)
    read.closeError = "close " + std::string(path) + ": " + common::errnoText(error);
  return read;
}

ColourInputs systemInputs() {
  ColourInputs inputs;
  inputs.env = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
  };
  inputs.readVersionFile = [] { return readVersionFile("/proc/version"); };
  inputs.lookUpTerm = [env = inputs.env](const std::string& term) {
    return findTerm(terminfoDirectories(env, realUserHome()), term);
  };
  return inputs;
}

}  // namespace morvik::console
