// `tomelin-cli quiz` end to end: a book in the library, a signed-in account, and a real tomelin-cloud whose
// scripted model writes the activity.
#include "cli/quiz.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cloud/testing/cloud_process.h"
#include "core/service/core.h"
#include "core/store/queries.h"
#include "core/sync/account.h"
#include "core/testing/temp_folder.h"

namespace tomelin::cli {
namespace {

using cloud::testing::CloudProcess;
using Json = nlohmann::json;

// What one run of the tool leaves behind: its exit code and the text of both streams.
struct Printed {
  int code;
  std::string out, err;
};

TEST(QuizCommand, PrintsTheActivityWrittenForThePagesAsked) {
  testing::TempFolder folder;
  sync::CloudConfig cloud{CloudProcess::shared().url(), CloudProcess::shared().key()};
  // Three pages of 1,500 characters and a little more: "wordN " is counted as it is.
  std::string text;
  // Each word takes 7 characters with its space, so 214 words fill 1,498 and the first page ends
  // two characters into the next word. The expected passage therefore proves that pages are cut by
  // characters, not at words.
  for (int i = 0; text.size() < 4600; ++i) text += "w" + std::to_string(10000 + i) + " ";
  std::filesystem::create_directories(folder.path() / "books");
  std::ofstream(folder.path() / "books" / "b1.txt") << text;
  auto account = CloudProcess::shared().signUp("quiz-cli");
  {
    // This core lives in its own block, so it is closed before a run opens another on the same
    // folder. The book and the sign-in have to outlast it there.
    service::Core core({folder.path(), nullptr, cloud});
    store::insertBook(core.db(), {"b1", "Cue and Routine", "", "Fiction", "txt", "b1.txt", "h1", 1, "books/b1.txt", {}}, core.now());
    ASSERT_TRUE(core.account().signIn(account.email, "correct horse").ok);
  }
  CloudProcess::shared().script(Json::array(
      {{{"match", "Book: Cue and Routine"}, {"json", {{"points", {"Cues start routines.", "Rewards keep them."}}}}}}));

  auto run = [&](std::vector<std::string> args) {
    std::vector<char*> argv;
    // The pointers lead into args, which is the lambda's own copy and lives until the run has
    // returned.
    for (auto& a : args) argv.push_back(a.data());
    std::ostringstream out, err;
    int code = printQuiz(folder.path(), cloud, static_cast<int>(argv.size()), argv.data(), out, err);
    return Printed{code, out.str(), err.str()};
  };

  // The lower-case title also checks that the lookup ignores case.
  Printed ok = run({"--book", "cue and routine", "--pages", "2-3", "--kind", "takeaways"});
  ASSERT_EQ(ok.code, 0) << ok.err;
  Json printed = Json::parse(ok.out);
  EXPECT_EQ(printed["label"], "Pages 2-3");
  EXPECT_EQ(printed["kind"], "takeaways");
  EXPECT_EQ(printed["content"]["points"], Json({"Cues start routines.", "Rewards keep them."}));
  // The model got pages 2 and 3 and nothing of the pages around them.
  Json sent = CloudProcess::shared().received().back();
  std::string user = sent["messages"][0]["content"];
  EXPECT_EQ(user, "Book: Cue and Routine\n\n<passage>\n" + text.substr(1500, 1500) + "\n\n" + text.substr(3000, 1500) + "\n</passage>");

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // Code 2 stands for arguments refused before the library is opened, code 1 for failures after
  // that. "poem" passes the argument check and is refused only by a command, hence the longer
  // prefix in its message.
  const std::vector<Case> cases = {
      {{"--book", "Nobody", "--pages", "1-2"}, 1, "No book titled \"Nobody\" in the library\n"},
      {{"--book", "Cue and Routine", "--pages", "3-9"}, 1, "The tool can read pages 1-4 of this book\n"},
      {{"--book", "Cue and Routine", "--pages", "3-2"}, 2, "The pages must be a range like 3-5, starting at page 1\n"},
      {{"--book", "Cue and Routine", "--pages", "x"}, 2, "usage: tomelin-cli quiz --book TITLE --pages A-B [--kind KIND]\n"},
      {{"--book", "Cue and Routine", "--pages", "1", "--kind", "poem"}, 1, "Could not ask about these pages: Unknown kind of activity: poem\n"},
  };
  for (const auto& c : cases) {
    Printed r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[1];
    EXPECT_EQ(r.err, c.err);
  }

  {
    // Signs out through a separate core; the next run must see that from what was stored.
    service::Core core({folder.path(), nullptr, cloud});
    core.account().signOut();
  }
  Printed signedOut = run({"--book", "Cue and Routine", "--pages", "1"});
  EXPECT_EQ(signedOut.code, 1);
  // The message has no "Could not ask" prefix, so it comes from retain.write: planning the pages
  // works without an account.
  EXPECT_EQ(signedOut.err, "Sign in to Tomelin to use the AI features.\n");
}

}  // namespace
}  // namespace tomelin::cli
