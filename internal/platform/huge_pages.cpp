/*
 * Gives large blocks memory that starts on a huge page and asks the kernel to back it with such
 * pages; smaller blocks come from operator new. Nothing records which way a block was made:
 * deallocate_large works it out again from bytes and align, so both must be the values the block
 * was allocated with.
 */
#include "internal/platform/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace orvanta::platform {
namespace {

// The mask needs kHugePage to be a power of two; a multiple of it stays as it is.
std::uintptr_t roundUp(std::uintptr_t n) { return (n + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void advise_huge_pages(void* data, std::size_t bytes) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Start goes up and end goes down, so only whole huge pages inside the range are advised; a
  // range that holds none is left alone.
  const std::uintptr_t start = roundUp(begin);
  const std::uintptr_t end = (begin + bytes) & ~(kHugePage - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void* allocate_large(std::size_t bytes, std::size_t align) {
  if (bytes < kHugePage / 2) {
    return align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__
               ? ::operator new(bytes)
               : ::operator new (bytes, std::align_val_t{align});
  }
  const std::size_t length = roundUp(bytes);
  // One huge page more than needed, then the ends cut off, so that the block
  // starts on a huge page.
  void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto rawStart = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t start = roundUp(rawStart);
  if (start > rawStart) ::munmap(raw, start - rawStart);
  // If the mapping starts a quarter of a huge page past a boundary, three quarters go in front and
  // one quarter here; if it starts on a boundary, the whole spare page goes here.
  if (const std::size_t tail = kHugePage - (start - rawStart); tail > 0) {
    ::munmap(reinterpret_cast<void*>(start + length), tail);
  }
  ::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(start);
}

void deallocate_large(void* data, std::size_t bytes, std::size_t align) noexcept {
  if (data == nullptr) return;
  if (bytes < kHugePage / 2) {
    if (align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
      ::operator delete(data, bytes);
    } else {
      ::operator delete (data, bytes, std::align_val_t{align});
    }
    return;
  }
  ::munmap(data, roundUp(bytes));
}

}  // namespace orvanta::platform
