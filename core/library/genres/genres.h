// Genre classification: the built-in genres and sub-genres, the rules that read a book's subjects, title
// and text, and the cascade that decides a book's genre. Pure functions over facts; the store, the shelves
// and the Open Library client come in from choose_shelf.h.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/formats/book_facts.h"

namespace tomelin::library {

inline constexpr const char* kUncategorized = "Uncategorized";

// The fifteen built-in genres, in the order of their shelves.
const std::vector<std::string>& builtInGenres();
bool isBuiltInGenre(std::string_view genre);

struct SubGenre {
  std::string name;
  std::string parent;  // a built-in genre
};
const std::vector<SubGenre>& subGenres();
// The parent of a sub-genre (name compared ignoring case), none for any other genre.
std::optional<std::string> subGenreParent(std::string_view genre);

// The first keyword rule that matches the text (subjects or a title); none for blank text.
std::optional<std::string> keywordGenre(std::string_view text);
// Fiction, history, science…: the general rules over the subjects joined with " | ".
std::optional<std::string> generalGenre(const std::vector<std::string>& subjects);
// The general genre for fiction subjects, otherwise the keyword genre, else the general genre.
std::optional<std::string> subjectGenre(const std::vector<std::string>& subjects);
// The first of the reader's shelf names that occurs as whole words in the text.
std::optional<std::string> shelfMatch(std::string_view text, const std::vector<std::string>& shelfNames);

enum class TextPass { Strict, Relaxed };
// Keyword density in description and sample (at least 300 words), plus the title.
std::optional<std::string> textGenre(std::string_view title, std::string_view description, std::string_view sample,
                                     TextPass pass);
// The majority keyword genre of several books by one author (at least 2 books and more than half).
std::optional<std::string> authorGenre(const std::vector<std::vector<std::string>>& subjectLists);
// A finer genre under parent from subjects, title and text; none when nothing points to one.
std::optional<std::string> subGenreFor(std::string_view parent, const std::vector<std::string>& subjects,
                                       std::string_view title, std::string_view description,
                                       std::string_view sample);

// The two catalogue lookups of the cascade; an empty function means the lookup is not allowed.
// Either answers none (std::nullopt or an empty list) for nothing found, failures included.
struct GenreLookups {
  std::function<std::optional<std::vector<std::string>>(const std::string& title, const std::string& author)>
      bookSubjects;
  std::function<std::optional<std::vector<std::vector<std::string>>>(const std::string& author)> authorBooks;
};

struct ClassifyOptions {
  std::vector<std::string> shelfNames;  // the reader's own shelves, not deleted, in shelf order
  GenreLookups lookups;
};

struct Classification {
  std::string genre;      // the sub-genre when one was found, else the base genre
  std::string baseGenre;  // the cascade's answer
  // Which step decided the base genre: "reader's shelf", "subjects", "title", "text", "book lookup",
  // "author lookup", "relaxed text" or "none".
  std::string step;
};

Classification classifyBook(const BookFacts& facts, const ClassifyOptions& options);

}  // namespace tomelin::library
