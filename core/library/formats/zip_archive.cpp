/*
 * Reads entries from a ZIP archive in memory through libzip. The constructor opens the archive and
 * copies the entry names in order, so a position in that list is also the entry's index. Streaming
 * looks up the name and inflates the entry in 64 KiB pieces, checking the limits and spending the
 * budget before it hands each piece on; reading whole entries collects those pieces.
 */
#include "core/library/formats/zip_archive.h"

#include <zip.h>

#include <stdexcept>

#include "core/library/formats/read_budget.h"

namespace tomelin::library {
namespace {

struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

ZipArchive::ZipArchive(std::string_view bytes, ReadBudget* budget) : budget_(budget) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the bytes, which stay the caller's.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    throw std::runtime_error("Not a readable ZIP archive");
  }
  archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!archive_) {
    // The archive takes over the source only when opening succeeds, so after a failure it must be
    // freed here.
    zip_source_free(source);
    throw std::runtime_error("Not a readable ZIP archive");
  }
  zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    // An entry without a name still gets a place, or later positions would no longer match
    // libzip's indexes.
    names_.emplace_back(name ? name : "");
  }
}

ZipArchive::~ZipArchive() {
  // Closes the archive without writing anything back.
  if (archive_) zip_discard(archive_);
}

bool ZipArchive::contains(std::string_view name) const {
  for (const auto& n : names_)
    if (n == name) return true;
  return false;
}

bool ZipArchive::stream(std::string_view name, std::size_t maxSize,
                        const std::function<bool(std::string_view)>& take) const {
  zip_int64_t index = -1;
  // Stops at the first match, so of several entries with one name the earliest is read.
  for (std::size_t i = 0; i < names_.size() && index < 0; ++i)
    if (names_[i] == name) index = static_cast<zip_int64_t>(i);
  if (index < 0) return false;
  // The size the archive claims refuses an entry early; the bytes that really come out are what count.
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
    return false;
  if (stat.size > maxSize) return false;
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0));
  if (!file) return false;
  std::string buffer(1u << 16, '\0');
  std::uint64_t total = 0;
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) return true;
    total += static_cast<std::uint64_t>(n);
    if (total > maxSize || total > stat.size) return false;
    if (budget_) budget_->spendInflated(static_cast<std::uint64_t>(n));
    if (!take(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return true;
  }
}

std::optional<std::string> ZipArchive::read(std::string_view name, std::size_t maxSize) const {
  std::string content;
  bool ok = stream(name, maxSize, [&](std::string_view piece) {
    content.append(piece);
    return true;
  });
  if (!ok) return std::nullopt;
  return content;
}

}  // namespace tomelin::library
