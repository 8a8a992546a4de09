// The facts read from a book file: what the import records and what the genre classifier reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tomelin::library {

struct BookFacts {
  std::string title;
  std::string author;  // "" when unknown
  std::vector<std::string> subjects;
  std::string description;  // plain text
  std::string sampleText;   // at most 40,000 characters of the book's text
};

// The result of reading a file for import.
struct ImportFacts {
  std::string title;
  std::string author;
  std::optional<std::string> coverData;  // JPEG data URL
  BookFacts facts;
};

}  // namespace tomelin::library
