#include "runner/output_gather.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "runner/memory_advice.h"
#include "runner/page_prefaulter.h"

namespace morvik::runner {

namespace {

// Buffers at least this large get huge-page advice and are mapped in ahead
// of the reads, kPopulateAhead at a time.
constexpr std::size_t kAdviseFrom = 4 * 1024 * 1024;
constexpr std::size_t kPopulateAhead = 8 * 1024 * 1024;
// From this size on a helper thread maps the pages in, beside the reads.
constexpr std::size_t kPrefaultFrom = 32 * 1024 * 1024;
// Capacity grows eightfold: each growth copies what is held into fresh pages
// that the kernel must clear first, and clearing pages is the dearest part of
// gathering a large output; the copies add up to a seventh of the output.
// Capacity that is never written costs address space only, so the resident
// peak stays below twice the output (old and new buffer while the held part
// is copied). When the address space is short, a smaller step is taken.
constexpr std::size_t kGrowth = 8;

// read, retried on EINTR.
ssize_t readSome(int fd, char* buf, std::size_t len) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, len);
    if (n >= 0 || errno != EINTR) return n;
  }
}

class Gatherer {
 public:
  explicit Gatherer(std::string& out) : out_(out) {}

  // Makes room for `need` bytes in all, copying what is held into a larger
  // buffer whose pages are mapped in before the copy writes them.
  void grow(std::size_t need) {
    std::string next;
    const std::size_t wanted = std::max(out_.capacity() * kGrowth, need + kMinRead);
    try {
      next.reserve(wanted);
    } catch (const std::bad_alloc&) {
      next.reserve(need + need / 2 + kMinRead);  // a smaller step, or ENOMEM
    }
    prefaulter_.stop();  // it works on the buffer that is about to go
    if (next.capacity() >= kAdviseFrom) adviseHugePages(next.data(), next.capacity());
    if (next.capacity() >= kPrefaultFrom && prefaulter_.start(next.data(), next.capacity())) {
      prefaulter_.advance(out_.size());  // runs ahead of the copy below
    } else if (next.capacity() >= kAdviseFrom) {
      populatePages(next.data(), next.data() + out_.size());
    }
    next.append(out_);
    out_.swap(next);
    populated_ = out_.size();
  }

  // Makes sure the pages of [size, size + room) are mapped in.
  void prepare(std::size_t room) {
    const std::size_t end = out_.size() + room;
    if (prefaulter_.running()) {
      prefaulter_.advance(end);
      return;
    }
    if (out_.capacity() < kAdviseFrom || end <= populated_) return;
    const std::size_t upTo = std::min(out_.capacity(), end + kPopulateAhead);
    populatePages(out_.data() + populated_, out_.data() + upTo);
    populated_ = upTo;
  }

 private:
  std::string& out_;
  std::size_t populated_ = 0;  // offset up to which the buffer is mapped in
  PagePrefaulter prefaulter_;  // joined by its destructor, before out is handed on
};

}  // namespace

int gatherOutput(int fd, std::string& out) noexcept {
  try {
    Gatherer gatherer(out);
    std::unique_ptr<char[]> scratch;
    for (;;) {
      const std::size_t used = out.size();
      const std::size_t spare = out.capacity() - used;
      if (spare >= kMinRead) {
        const std::size_t room = std::min(spare, kMaxRead);
        gatherer.prepare(room);
        out.resize(used + room);
        const ssize_t n = readSome(fd, out.data() + used, room);
        const int err = errno;
        out.resize(used + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0) return err;
        if (n == 0) return 0;
        continue;
      }
      if (!scratch) scratch.reset(new char[kMinRead]);
      const ssize_t n = readSome(fd, scratch.get(), kMinRead);
      if (n < 0) return errno;
      if (n == 0) return 0;
      gatherer.grow(used + static_cast<std::size_t>(n));
      out.append(scratch.get(), static_cast<std::size_t>(n));
    }
  } catch (...) {  // std::bad_alloc or std::length_error from growing out
    return ENOMEM;
  }
}

}  // namespace morvik::runner
