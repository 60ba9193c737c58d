#include "runner/memory_advice.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace morvik::runner {

namespace {

std::uintptr_t pageSize() {
  static const std::uintptr_t size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

std::uintptr_t alignDown(std::uintptr_t p) { return p & ~(pageSize() - 1); }
std::uintptr_t alignUp(std::uintptr_t p) { return alignDown(p + pageSize() - 1); }

}  // namespace

void adviseHugePages(char* base, std::size_t size) noexcept {
  const std::uintptr_t from = alignUp(reinterpret_cast<std::uintptr_t>(base));
  const std::uintptr_t to = alignDown(reinterpret_cast<std::uintptr_t>(base) + size);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void populatePages(char* begin, char* end) noexcept {
#ifdef MADV_POPULATE_WRITE
  // Rounding outwards stays inside the allocation's own mapping: a page that
  // holds a byte of the range belongs to it.
  const std::uintptr_t from = alignDown(reinterpret_cast<std::uintptr_t>(begin));
  const std::uintptr_t to = alignUp(reinterpret_cast<std::uintptr_t>(end));
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)begin;
  (void)end;
#endif
}

}  // namespace morvik::runner
