/*
 * Runs a table of links through focusPlaylistFromLink() and compares the kind and the page, or
 * expects a refusal.
 */
#include "core/study/focus_playlist.h"

#include <gtest/gtest.h>

namespace tomelin::study {
namespace {

// The accepted rows cover a missing scheme, surrounding blanks, an upper-case host, short links,
// and embed and shorts paths. The refused ones cover ids that are too short or hold "%", foreign
// hosts, a look-alike host, blank text and a page without an id.
TEST(FocusPlaylist, LinksAreCheckedAndTurnedIntoTheirPage) {
  struct Case {
    const char* link;
    const char* kind;  // nullptr: refused
    const char* site;
  } cases[] = {
      {"https://www.youtube.com/playlist?list=PLabc123", "playlist", "https://www.youtube.com/playlist?list=PLabc123"},
      {"  youtube.com/watch?v=dQw4w9WgXcQ&list=PLabc123 ", "playlist",
       "https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PLabc123"},
      {"https://music.youtube.com/playlist?list=OLAK5uy_abc", "playlist", "https://music.youtube.com/playlist?list=OLAK5uy_abc"},
      {"https://youtu.be/dQw4w9WgXcQ", "video", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
      {"HTTPS://WWW.YOUTUBE.COM/shorts/dQw4w9WgXcQ", "video", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
      {"https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ", "video", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
      {"https://www.youtube.com/embed/videoseries?list=PLabc123", "playlist", "https://www.youtube.com/playlist?list=PLabc123"},
      {"https://www.youtube.com/watch?v=abc", nullptr, nullptr},  // too short an id
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ%22", nullptr, nullptr},
      {"https://vimeo.com/123456789", nullptr, nullptr},
      {"https://youtube.com.example.org/watch?v=dQw4w9WgXcQ", nullptr, nullptr},
      {"   ", nullptr, nullptr},
      {"https://www.youtube.com/", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto p = focusPlaylistFromLink(c.link);
    // Stops at a mismatch, since the checks below read the result; the link is printed to tell
    // which row failed.
    ASSERT_EQ(p.has_value(), c.kind != nullptr) << c.link;
    // A refused row has null pointers for its texts, so nothing may be compared.
    if (!p) continue;
    EXPECT_EQ(p->kind, c.kind) << c.link;
    EXPECT_EQ(p->siteUrl, c.site) << c.link;
  }
}

}  // namespace
}  // namespace tomelin::study
