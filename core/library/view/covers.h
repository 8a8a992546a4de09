// Covers travel by address: the library's answers carry "/covers/<book id>?v=<book's updated_at>", and the
// desktop window and browser mode answer that address with the stored picture. The address changes with
// every change of the book row, so the picture may be cached for good under it.
#pragma once

#include <optional>
#include <string>

namespace tomelin::library {

// "/covers/<id>?v=<updated_at>", both percent-encoded.
std::string coverAddress(const std::string& bookId, const std::string& updatedAt);
// The cover's validator (ETag without its quotes) for the book row's update time.
std::string coverTag(const std::string& updatedAt);
// The book id of a path "/covers/<id>" (the query already cut off), or none for another path.
std::optional<std::string> coverBookId(const std::string& path);

struct CoverFile {
  std::string type;   // the media type, "image/jpeg" for every cover the import stores
  std::string bytes;
};
// The picture of a stored cover (a base64 data URL of an image); none for anything else.
std::optional<CoverFile> coverFile(const std::string& dataUrl);

}  // namespace tomelin::library
