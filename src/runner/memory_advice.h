// Advice to the kernel about a large growing buffer: back it with huge pages
// where it can, and map pages in ahead of use in one call instead of one
// fault per page. Pure advice: the contents never change, and a kernel that
// refuses (too old, THP off) leaves everything working as before. It pays
// most where page faults are dear, as under virtualisation.
#pragma once

#include <cstddef>

namespace morvik::runner {

// Asks for huge pages for the whole pages inside [base, base + size).
void adviseHugePages(char* base, std::size_t size) noexcept;

// Maps in, writable, the pages that overlap [begin, end). The range must lie
// inside one writable allocation.
void populatePages(char* begin, char* end) noexcept;

}  // namespace morvik::runner
