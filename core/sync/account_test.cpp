/*
 * Pins down two text functions: mapAuthError, which turns backend sign-in errors into sentences
 * for the reader, and normaliseName, which tidies a typed name. The first test walks a table of
 * message pairs, the second feeds edge cases one by one. Neither needs a network or a session.
 */
#include "core/sync/account.h"

#include <gtest/gtest.h>

namespace tomelin::sync {
namespace {

TEST(AuthErrorText, BackendMessagesBecomeTheReadersTexts) {
  struct Case {
    const char* backend;
    const char* shown;
  };
  // Several backend wordings share one answer, so a changed sentence has to be changed in every
  // row that shows it. The last row is the fallback: a message that fits no known wording comes
  // back unchanged.
  for (const auto& c : std::vector<Case>{
           {"Invalid login credentials", "That email and password don’t match. Check them and try again."},
           {"User already registered", "An account with this email already exists. Try signing in instead."},
           {"A user with this email address has already been registered",
            "An account with this email already exists. Try signing in instead."},
           {"Password should be at least 8 characters.", "Please use a longer password (at least 8 characters)."},
           {"Password should contain at least one character of each", "Please use a longer password (at least 8 characters)."},
           {"Unable to validate email address: invalid format", "That doesn’t look like a valid email address."},
           {"Invalid email", "That doesn’t look like a valid email address."},
           {"Request rate limit reached", "Too many tries. Please wait a minute and try again."},
           {"Too many requests", "Too many tries. Please wait a minute and try again."},
           {"Email not confirmed", "Please confirm your email first (check your inbox), then sign in."},
           {"Failed to fetch", "Can’t reach the server. Check your internet connection and try again."},
           {"NetworkError when attempting to fetch resource.", "Can’t reach the server. Check your internet connection and try again."},
           {"Load failed", "Can’t reach the server. Check your internet connection and try again."},
           {"Signups not allowed for this instance", "Signups not allowed for this instance"},
       }) {
    EXPECT_EQ(mapAuthError(c.backend), c.shown) << c.backend;
  }
}

TEST(AuthName, NamesAreNormalised) {
  EXPECT_EQ(normaliseName("  Mary \t  Ann  "), "Mary Ann");
  EXPECT_EQ(normaliseName(std::string(50, 'a')), std::string(40, 'a'));
  EXPECT_EQ(normaliseName("   "), "");
  // The cut counts characters, not bytes, and the result is trimmed again.
  std::string accented;
  for (int i = 0; i < 45; ++i) accented += "é";
  // 45 characters are cut to 40, and each é takes two bytes in UTF-8, hence 80.
  EXPECT_EQ(normaliseName(accented).size(), 80u);
  // The input has 41 characters; cutting at 40 drops the b but leaves a trailing space, and
  // trimming that leaves 39.
  EXPECT_EQ(normaliseName(std::string(39, 'a') + " b"), std::string(39, 'a'));
}

}  // namespace
}  // namespace tomelin::sync
