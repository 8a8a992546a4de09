/*
 * Checks a pasted YouTube link and rebuilds it as the page to open. The text is trimmed, given a
 * scheme if it has none, and parsed by libcurl; the host decides whether it is accepted, and the
 * query and path supply a list id and a video id. A list wins over a single video, and YouTube
 * Music links keep their own address. Nothing is fetched.
 */
#include "core/study/focus_playlist.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

namespace tomelin::study {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The dot before the domain is part of the comparison, so "m.youtube.com" matches while
// "notyoutube.com" and "youtube.com.example.org" do not.
bool endsWithDomain(const std::string& host, const std::string& domain) {
  return host == domain ||
         (host.size() > domain.size() + 1 && host.compare(host.size() - domain.size() - 1, std::string::npos, "." + domain) == 0);
}

// Letters, digits, "_" and "-" only, so an accepted id can be put into a URL without escaping.
bool validId(const std::string& id) {
  if (id.size() < 6 || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Copies libcurl's string and frees it; a part that is absent reads as empty.
std::string part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || !text) return "";
  std::string out = text;
  curl_free(text);
  return out;
}

// Returns the first match as written, without percent-decoding.
std::string queryValue(const std::string& query, const std::string& key) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    std::string pair = query.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) == key) return eq == std::string::npos ? "" : pair.substr(eq + 1);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

// Empty segments are dropped: "/embed//x/" gives "embed" and "x".
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::optional<FocusPlaylist> focusPlaylistFromLink(const std::string& link) {
  size_t a = link.find_first_not_of(" \t\r\n"), b = link.find_last_not_of(" \t\r\n");
  if (a == std::string::npos) return std::nullopt;
  std::string text = link.substr(a, b - a + 1);
  std::string head = lower(text.substr(0, 8));
  if (head.rfind("http://", 0) != 0 && head.rfind("https://", 0) != 0) text = "https://" + text;

  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  std::string host = lower(part(url.get(), CURLUPART_HOST));
  bool music = host == "music.youtube.com";
  bool shortLink = endsWithDomain(host, "youtu.be");
  if (!endsWithDomain(host, "youtube.com") && !endsWithDomain(host, "youtube-nocookie.com") && !shortLink)
    return std::nullopt;

  std::string query = part(url.get(), CURLUPART_QUERY);
  std::string list = queryValue(query, "list");
  auto path = segments(part(url.get(), CURLUPART_PATH));
  std::string video;
  if (shortLink && !path.empty()) video = path[0];
  else if (path.size() == 1 && path[0] == "watch") video = queryValue(query, "v");
  else if (path.size() >= 2 && (path[0] == "embed" || path[0] == "shorts" || path[0] == "live") && path[1] != "videoseries")
    video = path[1];
  // Each id is judged alone: a bad list still leaves a good video usable.
  if (!validId(list)) list.clear();
  if (!validId(video)) video.clear();

  std::string parsed = part(url.get(), CURLUPART_URL);
  if (!list.empty()) {
    if (music) return FocusPlaylist{"playlist", parsed};
    if (!video.empty()) return FocusPlaylist{"playlist", "https://www.youtube.com/watch?v=" + video + "&list=" + list};
    return FocusPlaylist{"playlist", "https://www.youtube.com/playlist?list=" + list};
  }
  if (!video.empty()) return FocusPlaylist{"video", music ? parsed : "https://www.youtube.com/watch?v=" + video};
  return std::nullopt;
}

}  // namespace tomelin::study
