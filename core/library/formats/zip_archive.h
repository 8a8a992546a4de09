// A ZIP archive read from bytes in memory (EPUB, CBZ, zipped FictionBook). The bytes must outlive it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct zip zip_t;

namespace tomelin::library {

class ZipArchive {
 public:
  // Throws std::runtime_error when the bytes are no readable archive.
  explicit ZipArchive(std::string_view bytes);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  const std::vector<std::string>& names() const { return names_; }
  bool contains(std::string_view name) const;
  // The entry's content; none when it is missing, unreadable or larger than maxSize.
  std::optional<std::string> read(std::string_view name, std::size_t maxSize = kMaxEntrySize) const;

  static constexpr std::size_t kMaxEntrySize = 128u << 20;

 private:
  zip_t* archive_ = nullptr;
  std::vector<std::string> names_;
};

}  // namespace tomelin::library
