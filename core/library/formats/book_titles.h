// Title and author rules shared by every format: placeholder titles, the title hidden in a file name, and
// the cleaning of a book's own metadata into title, author, subjects and description.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tomelin::library {

// "Untitled", "Microsoft Word - draft3.docx", "Document 2", a title with fewer than three letters, …
bool isPlaceholderTitle(std::string_view title);

struct TitleAndAuthor {
  std::string title;
  std::string author;
};

// "The_Long_Road - Ann Lee.txt" → "The Long Road" by "Ann Lee" (the part after " - " is taken as the
// author only when it matches the known author or, with none known, looks like a name).
TitleAndAuthor titleFromFileName(std::string_view fileName, std::string_view knownAuthor = "");

// A book's own metadata as each reader finds it: every value already flattened to a list of texts.
struct BookMetadata {
  std::vector<std::string> title;
  std::vector<std::string> author;
  std::vector<std::string> subject;
  std::vector<std::string> description;
};

struct CleanMetadata {
  std::string title;
  std::string author;
  std::vector<std::string> subjects;
  std::string description;
};

CleanMetadata cleanMetadata(const BookMetadata& metadata, std::string_view fileName);

// Tags become spaces, "&nbsp;" a space, "&amp;" "&"; white space collapsed and trimmed.
std::string cleanDescription(std::string_view html);

}  // namespace tomelin::library
