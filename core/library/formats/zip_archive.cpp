#include "core/library/formats/zip_archive.h"

#include <zip.h>

#include <stdexcept>

namespace tomelin::library {

ZipArchive::ZipArchive(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    throw std::runtime_error("Not a readable ZIP archive");
  }
  archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!archive_) {
    zip_source_free(source);
    throw std::runtime_error("Not a readable ZIP archive");
  }
  zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    names_.emplace_back(name ? name : "");
  }
}

ZipArchive::~ZipArchive() {
  if (archive_) zip_discard(archive_);
}

bool ZipArchive::contains(std::string_view name) const {
  for (const auto& n : names_)
    if (n == name) return true;
  return false;
}

std::optional<std::string> ZipArchive::read(std::string_view name, std::size_t maxSize) const {
  zip_int64_t index = -1;
  for (std::size_t i = 0; i < names_.size() && index < 0; ++i)
    if (names_[i] == name) index = static_cast<zip_int64_t>(i);
  if (index < 0) return std::nullopt;
  zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
  if (!file) return std::nullopt;
  std::string content;
  char buffer[65536];
  bool ok = true;
  // Read to the end rather than trusting the size the archive claims.
  for (;;) {
    zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (content.size() + static_cast<std::size_t>(n) > maxSize) {
      ok = false;
      break;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  zip_fclose(file);
  if (!ok) return std::nullopt;
  return content;
}

}  // namespace tomelin::library
