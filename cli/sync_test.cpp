/*
 * Checks that a sync which can't start answers 1 with the exact error text.
 */
#include "cli/sync.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/testing/temp_folder.h"

namespace tomelin::cli {
namespace {

TEST(SyncCommand, RefusesWithTheReadersTextWhenTheCloudIsMissingOrNobodyIsSignedIn) {
  struct Case {
    sync::CloudConfig cloud;
    std::string error;
  };
  const Case cases[] = {
      {{"", ""}, "Cloud sync is not set up on this copy of the app.\n"},
      {{"http://127.0.0.1:9", "key"},
       "You are using Tomelin on this device only. Sign in to keep your library and progress in sync on all your "
       "devices.\n"},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, so no signed-in account carries over from the one before.
    testing::TempFolder folder;
    std::ostringstream out, err;
    EXPECT_EQ(runSync(folder.path(), out, err, c.cloud), 1);
    EXPECT_EQ(err.str(), c.error);
    // The table heading is printed only after success, so out must stay empty.
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
}  // namespace tomelin::cli
