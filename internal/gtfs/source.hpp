#pragma once

// Where a feed's files come from: a .zip archive (read through libzip, one
// entry at a time, never whole), a folder of .txt files, or files held in
// memory (tests and the fuzz target).
//
// A zip whose files all sit in one folder inside it (a common mistake when
// feeds are packed by hand) is read from that folder; `note()` says so.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/error.hpp"

namespace orvanta::gtfs {

// A file being read front to back.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Up to `size` bytes into `out`; 0 at the end of the file.
  virtual platform::Result<std::size_t> Read(char* out, std::size_t size) = 0;
};

class FeedSource {
 public:
  virtual ~FeedSource() = default;

  // Whether the feed has this file (e.g. "stops.txt").
  virtual bool Has(std::string_view name) const = 0;
  virtual platform::Result<std::unique_ptr<ByteStream>> Open(std::string_view name) = 0;
  // The file's size in bytes (uncompressed), or 0 when unknown; a hint for
  // reserving memory, not a promise.
  virtual std::uint64_t SizeHint(std::string_view name) const = 0;
  // Equal for two sources with the same files and content, whether zip or
  // folder (from each file's name, size and CRC-32).
  virtual platform::Result<std::string> Fingerprint() = 0;
  // A remark about how the feed was found, or empty.
  virtual std::string note() const { return {}; }
};

// A folder of .txt files, or a zip archive (any other file).
platform::Result<std::unique_ptr<FeedSource>> OpenFeed(const std::string& path);

// One file, to read front to back.
platform::Result<std::unique_ptr<ByteStream>> OpenFile(const std::string& path);

// Files held in memory, by name.
std::unique_ptr<FeedSource> MemoryFeed(std::map<std::string, std::string, std::less<>> files);

// A zip archive held in memory (the bytes must outlive the source).
platform::Result<std::unique_ptr<FeedSource>> ZipFeedFromMemory(std::string_view bytes);

}  // namespace orvanta::gtfs
