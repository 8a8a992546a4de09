/*
 * Queries the Open Library search and turns its loosely typed JSON into plain values. Each lookup
 * builds query parameters from a shortened title, the first author or both, and sends them through
 * get(), which hands back the docs array. An empty optional from get() means the request or its
 * answer was unusable, an empty array that nothing was found; the lookups for subjects and details
 * turn both into none. The HTTP client is held by reference, so it must outlive the object.
 */
#include "core/library/genres/open_library.h"

#include "core/library/genres/pattern.h"
#include "core/store/settings.h"

namespace tomelin::library {
namespace {

using nlohmann::json;

// Entries that are not strings are dropped instead of spoiling the list: ["Psychology", 7] gives
// just "Psychology". Anything but an array gives an empty list.
std::vector<std::string> textsOf(const json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

bool hasParam(const net::QueryParams& params, const std::string& name) {
  for (const auto& p : params) {
    if (p.first == name) return true;
  }
  return false;
}

// Zero and negative values count as absent, so a cover_i of -1 gives no cover link. A fraction is
// cut off: 296.5 becomes 296.
std::optional<int64_t> positiveNumber(const json& doc, const char* field) {
  auto it = doc.find(field);
  if (it == doc.end() || !it->is_number()) return std::nullopt;
  double value = it->get<double>();
  if (!(value > 0)) return std::nullopt;
  return static_cast<int64_t>(value);
}

}  // namespace

OpenLibraryClient::OpenLibraryClient(net::HttpClient& http, std::string baseUrl, std::string coversUrl)
    : http_(http), baseUrl_(std::move(baseUrl)), coversUrl_(std::move(coversUrl)) {}

OpenLibraryClient OpenLibraryClient::fromSettings(store::StoreHandle& db, net::HttpClient& http) {
  auto base = store::getSetting(db, kOpenLibraryUrlSetting);
  auto covers = store::getSetting(db, kOpenLibraryCoversUrlSetting);
  // An empty stored address counts as not set. The two are chosen separately, so one can be
  // replaced while the other keeps its default.
  return OpenLibraryClient(http, base && !base->empty() ? *base : kDefaultOpenLibraryUrl,
                           covers && !covers->empty() ? *covers : kDefaultOpenLibraryCoversUrl);
}

std::optional<json> OpenLibraryClient::get(const net::QueryParams& params) const {
  net::HttpRequest request;
  request.url = net::joinUrl(baseUrl_, "/search.json", params);
  request.timeoutMs = kOpenLibraryTimeoutMs;
  request.maxBodyBytes = 8 * 1024 * 1024;
  request.headers.emplace_back("Accept", "application/json");
  net::HttpResponse response = http_.send(request);
  if (!response.ok()) return std::nullopt;
  // With exceptions switched off, broken JSON comes back as a discarded value, which the next line
  // turns into none.
  json body = json::parse(response.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  auto docs = body.find("docs");
  if (docs == body.end() || !docs->is_array()) return json::array();
  return *docs;
}

std::optional<json> OpenLibraryClient::searchSubjects(const net::QueryParams& params) const {
  net::QueryParams all = params;
  all.emplace_back("fields", "subject");
  // authorBooks brings its own limit of 10; adding 5 as well would send the parameter twice.
  if (!hasParam(params, "limit")) all.emplace_back("limit", "5");
  return get(all);
}

std::optional<std::vector<std::string>> OpenLibraryClient::bookSubjects(const std::string& title,
                                                                        const std::string& author) const {
  net::QueryParams params{{"title", searchTitle(title)}};
  if (!trimSpace(author).empty()) params.emplace_back("author", firstAuthor(author));
  auto docs = searchSubjects(params);
  if (!docs) return std::nullopt;
  std::vector<std::string> subjects;
  // A record without subjects still uses up one of the three places. Repeated subjects are kept.
  for (size_t i = 0; i < docs->size() && i < 3; ++i) {
    const json& doc = (*docs)[i];
    if (!doc.is_object() || !doc.contains("subject")) continue;
    auto list = textsOf(doc["subject"]);
    subjects.insert(subjects.end(), list.begin(), list.end());
  }
  if (subjects.empty()) return std::nullopt;
  return subjects;
}

std::optional<std::vector<std::vector<std::string>>> OpenLibraryClient::authorBooks(const std::string& author) const {
  auto docs = searchSubjects({{"author", firstAuthor(author)}, {"limit", "10"}});
  if (!docs) return std::nullopt;
  std::vector<std::vector<std::string>> lists;
  for (const auto& doc : *docs) {
    if (!doc.is_object() || !doc.contains("subject")) continue;
    auto list = textsOf(doc["subject"]);
    if (!list.empty()) lists.push_back(std::move(list));
  }
  if (lists.empty()) return std::nullopt;
  return lists;
}

std::optional<BookDetails> OpenLibraryClient::bookDetails(const std::string& title, const std::string& author) const {
  net::QueryParams params{{"title", searchTitle(title)}};
  if (!trimSpace(author).empty()) params.emplace_back("author", firstAuthor(author));
  params.emplace_back("fields", "title,author_name,cover_i,number_of_pages_median,subject,first_publish_year");
  params.emplace_back("limit", "1");
  auto docs = get(params);
  if (!docs || docs->empty() || !(*docs)[0].is_object()) return std::nullopt;
  const json& doc = (*docs)[0];

  BookDetails details;
  auto names = textsOf(doc.value("author_name", json::array()));
  // The catalogue's spelling of the name wins; the caller's author is the fallback.
  details.author = names.empty() ? author : names[0];
  if (auto cover = positiveNumber(doc, "cover_i")) {
    details.coverUrl = net::joinUrl(coversUrl_, "/b/id/" + std::to_string(*cover) + "-M.jpg");
  }
  details.printPages = positiveNumber(doc, "number_of_pages_median");
  auto subjects = textsOf(doc.value("subject", json::array()));
  if (subjects.size() > 8) subjects.resize(8);
  details.subjects = std::move(subjects);
  return details;
}

// A cut at the very start leaves nothing: for ": Only a subtitle" the match is at 0, so the whole
// trimmed title is sent.
std::string searchTitle(const std::string& title) {
  static const Pattern cut(R"(\s*[:(\[])");
  size_t at = cut.find(title).first;
  std::string shortened = trimSpace(at == std::string::npos ? std::string_view(title) : std::string_view(title).substr(0, at));
  return shortened.empty() ? trimSpace(title) : shortened;
}

std::string firstAuthor(const std::string& author) {
  // "and" needs white space on both sides, so "Sandy Anderson" stays whole, while a comma cuts
  // without any: "Smith, John" gives "Smith".
  static const Pattern separator(R"(\s*(,|;|&|\sand\s))", true);
  size_t at = separator.find(author).first;
  return trimSpace(at == std::string::npos ? std::string_view(author) : std::string_view(author).substr(0, at));
}

}  // namespace tomelin::library
