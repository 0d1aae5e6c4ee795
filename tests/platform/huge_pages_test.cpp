/*
 * Checks the block allocator on both sides of its size threshold, half a huge page, and then the
 * vector built on huge pages. Large blocks are probed through the kernel's view of the address
 * range before and after release; small ones are checked for alignment and writability. Each block
 * is released with the size and alignment it was requested with.
 */
#include "internal/platform/huge_pages.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orvanta::platform {
namespace {

// Rounds up to whole huge pages: kHugePage + 1 becomes two, and 3 * kHugePage + 4097 becomes four.
std::size_t wholeHugePages(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// Whether every page of [data, data + bytes) is mapped.
bool mapped(const void* data, std::size_t bytes) {
  // mincore writes one byte per page, and the extra element covers a partial last page. It fails
  // with ENOMEM if a page in the range is unmapped, and the caller reads that errno.
  std::vector<unsigned char> pages(bytes / static_cast<std::size_t>(::getpagesize()) + 1);
  return ::mincore(const_cast<void*>(data), bytes, pages.data()) == 0;
}

TEST(HugePages, LargeBlocksAreMappingsOfWholeAlignedHugePagesGoneOnRelease) {
  for (const std::size_t bytes : {kHugePage / 2, kHugePage, kHugePage + 1, 3 * kHugePage + 4097}) {
    SCOPED_TRACE(bytes);
    auto* p = static_cast<unsigned char*>(allocate_large(bytes, 64));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kHugePage, 0u);
    std::memset(p, 0xab, bytes);
    EXPECT_EQ(p[bytes - 1], 0xab);
    EXPECT_TRUE(mapped(p, wholeHugePages(bytes)));
    deallocate_large(p, bytes, 64);
    const auto page = static_cast<std::size_t>(::getpagesize());
    // The last page may lie beyond the requested bytes, so it shows whether the rounded-up tail
    // was released too.
    for (const std::size_t at : {std::size_t{0}, wholeHugePages(bytes) - page}) {
      EXPECT_FALSE(mapped(p + at, page)) << at;
      EXPECT_EQ(errno, ENOMEM);
    }
  }
}

TEST(HugePages, SmallBlocksKeepTheirAlignment) {
  for (const std::size_t align : {std::size_t{8}, std::size_t{16}, std::size_t{64}}) {
    for (const std::size_t bytes : {std::size_t{1}, std::size_t{1000}, kHugePage / 2 - 1}) {
      auto* p = static_cast<unsigned char*>(allocate_large(bytes, align));
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u) << bytes << " " << align;
      std::memset(p, 1, bytes);
      deallocate_large(p, bytes, align);
    }
  }
}

TEST(HugePages, VectorKeepsItsElementsAsItGrowsOntoHugePages) {
  HugePageVector<std::uint64_t> v;
  for (std::uint64_t i = 0; i < 1'000'000; ++i) v.push_back(i * 7);
  ASSERT_GE(v.capacity() * sizeof(std::uint64_t), kHugePage);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % kHugePage, 0u);
  for (std::uint64_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], i * 7);
  // The temporary takes the buffer and frees it at the end of this statement; clear() would keep
  // the capacity.
  HugePageVector<std::uint64_t>().swap(v);
  EXPECT_EQ(v.capacity(), 0u);
}

}  // namespace
}  // namespace orvanta::platform
