/*
 * Checks the rules behind the host's commands without a window: literal texts and paths go into
 * plain functions and the answers are compared. Rows that nearly match an accepted input mark
 * where a rule stops, such as a lookalike domain or a folder name with one letter more.
 */
#include "host/host_commands.h"

#include <gtest/gtest.h>

namespace tomelin::host {
namespace {

TEST(HostCommands, YoutubeLinksOnly) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {{"https://www.youtube.com/playlist?list=PL123", true},
               {"https://music.youtube.com/watch?v=abc&list=PL1", true},
               {"https://youtu.be/abcdef", true},
               {"HTTPS://WWW.YOUTUBE.COM/watch?v=x", true},
               {"http://www.youtube.com/playlist?list=PL123", false},
               {"https://notyoutube.com/x", false},
               {"https://youtube.com.evil.example/x", false},
               {"https://www.youtube-nocookie.com/embed/x", false},
               {"javascript:alert(1)", false},
               {"not a link", false}};
  // The streamed address names the failing row, because EXPECT_EQ carries on through the rest of
  // the table.
  for (const auto& c : cases) EXPECT_EQ(isYoutubeLink(c.url), c.allowed) << c.url;
}

TEST(HostCommands, TheDefaultBrowsersProgram) {
  EXPECT_EQ(execProgram("/usr/bin/chromium %U"), "/usr/bin/chromium");
  EXPECT_EQ(execProgram("\"/opt/My Browser/chrome\" --flag %u"), "/opt/My Browser/chrome");
  // Without a closing quote, everything after the opening one counts as the program.
  EXPECT_EQ(execProgram("\"/opt/unclosed"), "/opt/unclosed");
  EXPECT_EQ(execProgram("   "), "");
  EXPECT_TRUE(opensAppWindows("/usr/bin/chromium"));
  // Neither letter case nor a suffix after the browser's name may change the answer.
  EXPECT_TRUE(opensAppWindows("/opt/google/chrome/Google-Chrome-Stable"));
  EXPECT_TRUE(opensAppWindows("brave-browser"));
  EXPECT_FALSE(opensAppWindows("/usr/lib/firefox/firefox"));
  EXPECT_FALSE(opensAppWindows("env"));
}

// The installed path and the folder names build and target match in any letter case, but only as
// whole names, so /opt/targets is no build folder. An unknown running path counts as a developer
// copy.
TEST(HostCommands, DeveloperCopyAndUpdateReady) {
  const std::filesystem::path installed = "/home/ann/.local/share/Programs/Tomelin/tomelin";
  struct Case {
    std::optional<std::filesystem::path> running;
    bool developer;
  } cases[] = {{std::nullopt, true},
               {installed, true},
               {"/HOME/ANN/.local/share/Programs/Tomelin/TOMELIN", true},
               {"/src/tomelin/Build/host/tomelin", true},
               {"/src/tomelin/TARGET/release/tomelin", true},
               {"/opt/tomelin/tomelin", false},
               {"/opt/targets/tomelin", false}};
  for (const auto& c : cases) EXPECT_EQ(isDeveloperCopy(c.running, installed), c.developer) << c.running.value_or("none");
  EXPECT_FALSE(updateReady("none", "1700000000000"));  // started while nothing was installed
  EXPECT_FALSE(updateReady("1700000000000", "none"));
  EXPECT_FALSE(updateReady("1700000000000", "1700000000000"));
  EXPECT_TRUE(updateReady("1700000000000", "1700000005000"));
}

}  // namespace
}  // namespace tomelin::host
