// The focus playlist: a YouTube or YouTube Music link the reader saves (setting "focus_playlist") and
// plays in a small browser window while studying. This checks a link and gives the page to open.
#pragma once

#include <optional>
#include <string>

namespace tomelin::study {

struct FocusPlaylist {
  std::string kind;     // "playlist" or "video"
  std::string siteUrl;  // the page to open
};

// None for an empty link, a link off YouTube, or one without a playlist or video id.
std::optional<FocusPlaylist> focusPlaylistFromLink(const std::string& link);

}  // namespace tomelin::study
