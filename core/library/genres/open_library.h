// The Open Library catalogue client: subjects of a book, subject lists of an author's books, and the
// details of one book for the To Read list. Every failure (network, timeout, bad answer) gives none.
// Blocking: call from a worker thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/net/http_client.h"
#include "core/store/store.h"

namespace tomelin::library {

inline constexpr const char* kOpenLibraryUrlSetting = "open_library_url";
inline constexpr const char* kOpenLibraryCoversUrlSetting = "open_library_covers_url";
inline constexpr const char* kDefaultOpenLibraryUrl = "https://openlibrary.org";
inline constexpr const char* kDefaultOpenLibraryCoversUrl = "https://covers.openlibrary.org";
inline constexpr int64_t kOpenLibraryTimeoutMs = 8000;

struct BookDetails {
  std::string author;
  std::optional<std::string> coverUrl;
  std::optional<int64_t> printPages;
  std::vector<std::string> subjects;  // at most 8
};

class OpenLibraryClient {
 public:
  OpenLibraryClient(net::HttpClient& http, std::string baseUrl = kDefaultOpenLibraryUrl,
                    std::string coversUrl = kDefaultOpenLibraryCoversUrl);
  // The addresses stored in the settings, the public catalogue when none is stored.
  static OpenLibraryClient fromSettings(store::StoreHandle& db, net::HttpClient& http);

  // GET /search.json with the given parameters plus fields=subject and limit=5 unless a limit is given;
  // the `docs` of a successful answer (empty when missing), none otherwise.
  std::optional<nlohmann::json> searchSubjects(const net::QueryParams& params) const;
  // The subject lists of the first 3 records found for the title and first author, joined into one list.
  std::optional<std::vector<std::string>> bookSubjects(const std::string& title, const std::string& author) const;
  // The non-empty subject lists of up to 10 books by the first author.
  std::optional<std::vector<std::vector<std::string>>> authorBooks(const std::string& author) const;
  std::optional<BookDetails> bookDetails(const std::string& title, const std::string& author) const;

  const std::string& baseUrl() const { return baseUrl_; }

 private:
  std::optional<nlohmann::json> get(const net::QueryParams& params) const;

  net::HttpClient& http_;
  std::string baseUrl_;
  std::string coversUrl_;
};

// The title as sent to the catalogue: cut at the first ":", "(" or "[", trimmed; the whole title when
// that leaves nothing.
std::string searchTitle(const std::string& title);
// The first author: the text before the first ",", ";", "&" or " and " (any case), trimmed.
std::string firstAuthor(const std::string& author);

}  // namespace tomelin::library
