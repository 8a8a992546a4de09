// A ZIP archive read from bytes in memory (EPUB, CBZ, zipped FictionBook). The bytes must outlive it.
// Entries are inflated a piece at a time and counted as they come, never by the sizes the archive claims.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct zip zip_t;

namespace tomelin::library {

class ReadBudget;

class ZipArchive {
 public:
  // Throws std::runtime_error when the bytes are no readable archive. With a budget, every byte inflated
  // is spent from it, and reading throws BookTooLargeError when it runs out.
  explicit ZipArchive(std::string_view bytes, ReadBudget* budget = nullptr);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  const std::vector<std::string>& names() const { return names_; }
  bool contains(std::string_view name) const;
  // The entry's content; none when it is missing, unreadable, larger than maxSize, or larger than the
  // archive says it is.
  std::optional<std::string> read(std::string_view name, std::size_t maxSize = kMaxEntrySize) const;
  // The same, handed to `take` a piece at a time; `take` answers false to stop early (the answer is then
  // true). False when the entry is missing or unreadable, or when it turns out larger than maxSize or than
  // the archive says, after the pieces given so far.
  bool stream(std::string_view name, std::size_t maxSize, const std::function<bool(std::string_view)>& take) const;

  static constexpr std::size_t kMaxEntrySize = 128u << 20;

 private:
  zip_t* archive_ = nullptr;
  ReadBudget* budget_ = nullptr;
  std::vector<std::string> names_;
};

}  // namespace tomelin::library
