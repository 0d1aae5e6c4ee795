/*
 * Gives feeds from a folder, a zip archive or memory one shared face: a FeedSource looks files up
 * by bare name and hands out each one as a ByteStream read front to back. OpenFeed chooses between
 * folder and archive, while MemoryFeed and ZipFeedFromMemory take data already loaded. ZipSource
 * builds its name index on construction, and its other methods depend on that index. Streams from
 * an archive or from memory read out of what their source holds, so the source must outlive them.
 * Fingerprints agree across sources because each one feeds the same triples to Fingerprinter in
 * sorted name order.
 */
#include "internal/gtfs/source.hpp"

#include <fmt/format.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace orvanta::gtfs {
namespace {

namespace fs = std::filesystem;

// A feed's fingerprint: FNV-1a (64 bits) over the name, size and CRC-32 of
// each file in name order, the same for a folder and a zip of it. Enough to
// tell feeds apart; not a security measure.
class Fingerprinter {
 public:
  // The newlines keep neighbouring fields apart: without them name "a1" with size 0 and name "a"
  // with size 10 would both begin "a10". A call is order-sensitive, so callers must add files
  // sorted by name.
  void Add(std::string_view name, std::uint64_t size, std::uint64_t crc) {
    mix(fmt::format("{}\n{}\n{:08x}\n", name, size, crc));
  }
  // Zero-padded to 16 hex digits, so texts have one fixed width.
  std::string Text() const { return fmt::format("{:016x}", h_); }

 private:
  void mix(std::string_view bytes) {
    for (const char c : bytes) {
      // The cast matters where char is signed: a byte such as 0xE9 would otherwise be
      // sign-extended and flip the upper bits too, giving a different hash per platform.
      h_ ^= static_cast<unsigned char>(c);
      // Unsigned arithmetic, so overflow wraps modulo 2^64 as the hash needs.
      h_ *= 1099511628211ull;
    }
  }
  std::uint64_t h_ = 1469598103934665603ull;
};

// Owns the FILE handle, which must not be null, since the destructor closes it unconditionally;
// OpenFile checks before constructing one.
class FileStream final : public ByteStream {
 public:
  FileStream(std::FILE* f, std::string path) : f_(f), path_(std::move(path)) {}
  ~FileStream() override { std::fclose(f_); }
  platform::Result<std::size_t> Read(char* out, std::size_t size) override {
    const std::size_t n = std::fread(out, 1, size, f_);
    // fread returns 0 both at the end and on failure; ferror tells them apart. A short but
    // non-zero count is passed on as data.
    if (n == 0 && std::ferror(f_)) return platform::fail(fmt::format("{}: read failed", path_));
    return n;
  }

 private:
  std::FILE* f_;
  std::string path_;
};

class FolderSource final : public FeedSource {
 public:
  explicit FolderSource(fs::path dir) : dir_(std::move(dir)) {}

  bool Has(std::string_view name) const override {
    // The error_code overload turns a failed lookup into false instead of an exception.
    std::error_code ec;
    return fs::is_regular_file(dir_ / name, ec);
  }

  platform::Result<std::unique_ptr<ByteStream>> Open(std::string_view name) override {
    return OpenFile((dir_ / name).string());
  }

  std::uint64_t SizeHint(std::string_view name) const override {
    std::error_code ec;
    const auto size = fs::file_size(dir_ / name, ec);
    // On failure file_size returns the largest value of its type, which would be a ruinous hint
    // for reserving memory, hence the test of ec.
    return ec ? 0 : size;
  }

  platform::Result<std::string> Fingerprint() override {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_, ec)) {
      // Subfolders are not descended into; only regular files directly in the folder count.
      if (entry.is_regular_file(ec)) names.push_back(entry.path().filename().string());
    }
    if (ec) return platform::fail(fmt::format("{}: {}", dir_.string(), ec.message()));
    // Directory iteration has no defined order; sorting matches the order of the maps used by the
    // other sources.
    std::sort(names.begin(), names.end());
    Fingerprinter fp;
    std::vector<char> buf(1 << 16);
    for (const std::string& name : names) {
      auto in = Open(name);
      if (!in) return platform::fail(in.error());
      std::uint64_t size = 0;
      // This call yields zlib's starting value. The loop then extends it block by block, so a file
      // of any length needs only the 64 KiB buffer, and the result equals the CRC-32 a zip stores
      // for the same content.
      uLong crc = crc32(0, nullptr, 0);
      for (;;) {
        auto n = (*in)->Read(buf.data(), buf.size());
        if (!n) return platform::fail(n.error());
        if (*n == 0) break;
        size += *n;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(*n));
      }
      fp.Add(name, size, crc);
    }
    return fp.Text();
  }

 private:
  fs::path dir_;
};

class ZipStream final : public ByteStream {
 public:
  ZipStream(zip_file_t* f, std::string name) : f_(f), name_(std::move(name)) {}
  ~ZipStream() override { zip_fclose(f_); }
  platform::Result<std::size_t> Read(char* out, std::size_t size) override {
    const zip_int64_t n = zip_fread(f_, out, size);
    // A negative count is libzip's failure signal. Damaged data can surface here after earlier
    // reads succeeded, so callers must check each Read.
    if (n < 0) return platform::fail(fmt::format("{}: {}", name_, zip_file_strerror(f_)));
    return static_cast<std::size_t>(n);
  }

 private:
  zip_file_t* f_;
  std::string name_;
};

class ZipSource final : public FeedSource {
 public:
  // Takes ownership of the open archive; the destructor discards the handle, which closes it
  // without writing anything back.
  explicit ZipSource(zip_t* z) : z_(z) { index(); }
  ~ZipSource() override { zip_discard(z_); }

  bool Has(std::string_view name) const override { return entries_.contains(name); }

  platform::Result<std::unique_ptr<ByteStream>> Open(std::string_view name) override {
    const auto it = entries_.find(name);
    if (it == entries_.end()) return platform::fail(fmt::format("{}: not in the archive", name));
    // Opened by index, not by name: entries_ holds names without their folder, so "stops.txt" may
    // stand for "feed/stops.txt" in the archive.
    zip_file_t* f = zip_fopen_index(z_, it->second, 0);
    if (f == nullptr) return platform::fail(fmt::format("{}: {}", name, zip_strerror(z_)));
    return std::make_unique<ZipStream>(f, std::string(name));
  }

  std::uint64_t SizeHint(std::string_view name) const override {
    const auto it = entries_.find(name);
    zip_stat_t st;
    zip_stat_init(&st);
    // libzip marks in `valid` which fields it filled in; a size without its flag is treated as
    // unknown.
    if (it == entries_.end() || zip_stat_index(z_, it->second, 0, &st) != 0 ||
        (st.valid & ZIP_STAT_SIZE) == 0) {
      return 0;
    }
    return st.size;
  }

  platform::Result<std::string> Fingerprint() override {
    Fingerprinter fp;
    for (const auto& [name, idx] : entries_) {  // map order: sorted by name
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(z_, idx, 0, &st) != 0) {
        return platform::fail(fmt::format("{}: {}", name, zip_strerror(z_)));
      }
      // Size and CRC come from the archive's own records, so nothing is decompressed.
      fp.Add(name, st.size, st.crc);
    }
    return fp.Text();
  }

  std::string note() const override { return note_; }

 private:
  // Files at the top of the archive, or, when stops.txt is not there, in
  // the one folder that holds it.
  void index() {
    const zip_int64_t n = zip_get_num_entries(z_, 0);
    // Folder (with its trailing slash, or "" for the top), then file name, then entry index.
    std::map<std::string, std::map<std::string, zip_uint64_t, std::less<>>, std::less<>> byFolder;
    for (zip_int64_t i = 0; i < n; ++i) {
      const char* raw = zip_get_name(z_, static_cast<zip_uint64_t>(i), 0);
      if (raw == nullptr) continue;
      const std::string_view name(raw);
      // "feed/gtfs/stops.txt" splits into folder "feed/gtfs/" and file "stops.txt". A directory
      // entry such as "feed/" leaves the file part empty and is skipped below.
      const auto slash = name.rfind('/');
      const std::string folder(slash == std::string_view::npos ? "" : name.substr(0, slash + 1));
      const std::string file(slash == std::string_view::npos ? name : name.substr(slash + 1));
      if (file.empty() || folder.starts_with("__MACOSX/")) continue;
      // emplace keeps the first entry when an archive repeats a path.
      byFolder[folder].emplace(file, static_cast<zip_uint64_t>(i));
    }
    // The top of the archive wins whenever it has stops.txt, even if a folder has one too.
    if (auto root = byFolder.find("");
        root != byFolder.end() && root->second.contains("stops.txt")) {
      entries_ = std::move(root->second);
      return;
    }
    std::vector<std::string> holders;
    for (const auto& [folder, files] : byFolder) {
      if (!folder.empty() && files.contains("stops.txt")) holders.push_back(folder);
    }
    // Exactly one folder must qualify. With both "a/" and "b/" holding stops.txt the choice would
    // be arbitrary, so the top-level files are used instead, or no entries at all if there are
    // none.
    if (holders.size() == 1) {
      entries_ = std::move(byFolder[holders.front()]);
      note_ = fmt::format(
          "the feed's files are inside the folder {} of the archive, not at its top; read from "
          "there",
          holders.front());
    } else if (auto root = byFolder.find(""); root != byFolder.end()) {
      entries_ = std::move(root->second);
    }
  }

  zip_t* z_;
  std::map<std::string, zip_uint64_t, std::less<>> entries_;
  std::string note_;
};

class MemoryStream final : public ByteStream {
 public:
  explicit MemoryStream(std::string_view bytes) : rest_(bytes) {}
  platform::Result<std::size_t> Read(char* out, std::size_t size) override {
    // Ten bytes read with size 4 come out as 4, 4, 2 and then 0, which is the end signal.
    const std::size_t n = std::min(size, rest_.size());
    std::memcpy(out, rest_.data(), n);
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
};

class MemorySource final : public FeedSource {
 public:
  // Keeps the contents for its whole life and does not change them, so the views given to
  // MemoryStream stay valid while the source exists.
  explicit MemorySource(std::map<std::string, std::string, std::less<>> files)
      : files_(std::move(files)) {}
  bool Has(std::string_view name) const override { return files_.contains(name); }
  std::uint64_t SizeHint(std::string_view name) const override {
    const auto it = files_.find(name);
    return it == files_.end() ? 0 : it->second.size();
  }
  platform::Result<std::unique_ptr<ByteStream>> Open(std::string_view name) override {
    const auto it = files_.find(name);
    if (it == files_.end()) return platform::fail(fmt::format("{}: no such file", name));
    return std::make_unique<MemoryStream>(it->second);
  }
  platform::Result<std::string> Fingerprint() override {
    Fingerprinter fp;
    for (const auto& [name, bytes] : files_) {
      // crc32_z takes a size_t length, so the whole content goes in with one call.
      fp.Add(name, bytes.size(),
             crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                     bytes.size()));
    }
    return fp.Text();
  }

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

std::string zipErrorText(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  // Copied into a string first, because zip_error_fini may free the text it points to.
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

}  // namespace

platform::Result<std::unique_ptr<FeedSource>> OpenFeed(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::make_unique<FolderSource>(path);
  // Tested before zip_open so that a mistyped path is reported as missing rather than as an
  // unreadable archive.
  if (!fs::exists(path, ec)) return platform::fail(fmt::format("{}: no such file or folder", path));
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (z == nullptr) {
    return platform::fail(fmt::format("{}: not a folder, and not readable as a zip archive: {}",
                                      path, zipErrorText(code)));
  }
  return std::make_unique<ZipSource>(z);
}

platform::Result<std::unique_ptr<ByteStream>> OpenFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return platform::fail(fmt::format("{}: {}", path, std::strerror(errno)));
  return std::make_unique<FileStream>(f, path);
}

std::unique_ptr<FeedSource> MemoryFeed(std::map<std::string, std::string, std::less<>> files) {
  return std::make_unique<MemorySource>(std::move(files));
}

platform::Result<std::unique_ptr<FeedSource>> ZipFeedFromMemory(std::string_view bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer; the bytes stay the caller's.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (src == nullptr) {
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return platform::fail(text);
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (z == nullptr) {
    // A successful open hands `src` to the archive, which then releases it; only after a failure
    // must it be freed here.
    zip_source_free(src);
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return platform::fail(text);
  }
  zip_error_fini(&err);
  return std::make_unique<ZipSource>(z);
}

}  // namespace orvanta::gtfs
