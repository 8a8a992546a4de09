/*
 * Runs the catalogue client, and the shelf choice built on it, over real HTTP against a local fake
 * server. The fake records each request's parameters before it answers, so a test sets an answer,
 * makes a call, then checks both the result and what was sent. Its handlers run on server threads,
 * so the answer, the gate and the request list are shared under one mutex. Time comes from a fake
 * clock, which lets the timeout test pass eight seconds at once. The shelf tests add a temporary
 * database whose settings point at the fake.
 */
#include "core/library/genres/open_library.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "core/library/genres/choose_shelf.h"
#include "core/library/shelves/shelves.h"
#include "core/store/migrations.h"
#include "core/store/settings.h"
#include "core/testing/server_thread.h"
#include "core/testing/temp_folder.h"

namespace tomelin::library {
namespace {

using nlohmann::json;

// A stand-in for the catalogue on 127.0.0.1: records every request's parameters and answers with `reply`.
class FakeCatalogue {
 public:
  FakeCatalogue() {
    server_.Get("/search.json", [this](const httplib::Request& request, httplib::Response& response) {
      std::map<std::string, std::string> params;
      // A map holds one value per name, so a parameter sent twice would show up once.
      for (const auto& [k, v] : request.params) params[k] = v;
      std::function<void(httplib::Response&)> reply;
      {
        // The reply is copied under the lock and called after it, so a test can set the next
        // answer while this one is being written.
        std::lock_guard lock(mutex_);
        requests_.push_back(params);
        reply = reply_;
      }
      // Signalled before the gate below, so waitForRequests can return while the answer is still
      // held back.
      arrived_.notify_all();
      {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return !holding_; });
      }
      reply(response);
    });
    // Started last, once the route is registered, so no request can arrive before there is a
    // handler for it.
    serving_ = std::make_unique<testing::ServerThread>(server_);
  }
  ~FakeCatalogue() {
    // The gate must open before the server stops: a handler still waiting there could not finish.
    releaseAnswers();
    serving_->stop();
  }

  std::string url() const { return serving_->url(); }
  void answer(json body, int status = 200) {
    std::lock_guard lock(mutex_);
    // The body is turned into text here, once, and the lambda owns that copy, so it can outlive
    // the caller's JSON.
    reply_ = [body = body.dump(), status](httplib::Response& r) {
      r.status = status;
      r.set_content(body, "application/json");
    };
  }
  void answerWith(std::function<void(httplib::Response&)> reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  // Answers wait until released: the stand-in for a catalogue that is slow to answer. The gate lives here, not in
  // the test, so a handler still waking up never touches a test's finished locals.
  void holdAnswers() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void releaseAnswers() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    released_.notify_all();
  }
  // Returns a copy, so a test can read it while handlers go on adding requests. The list is never
  // cleared: indexes count from the start of the test.
  std::vector<std::map<std::string, std::string>> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Counts all requests since the start, not new ones, so it returns at once when n have already
  // arrived.
  void waitForRequests(size_t n) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return requests_.size() >= n; });
  }

 private:
  httplib::Server server_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::condition_variable released_;
  bool holding_ = false;
  std::vector<std::map<std::string, std::string>> requests_;
  // Until a test sets an answer, the catalogue responds properly but finds nothing.
  std::function<void(httplib::Response&)> reply_ = [](httplib::Response& r) {
    r.set_content(R"({"docs":[]})", "application/json");
  };
  // Declared last and so destroyed first, before the server, mutex and conditions that its
  // handlers use.
  std::unique_ptr<testing::ServerThread> serving_;
};

json docs(std::vector<json> records) { return json{{"numFound", records.size()}, {"docs", records}}; }

// The order of the members matters: the HTTP client needs the clock, and the catalogue client
// needs both the HTTP client and the address of a server that is already running.
struct OpenLibraryFixture : ::testing::Test {
  store::FakeClock clock{1'700'000'000'000};
  net::CurlHttpClient http{clock};
  FakeCatalogue catalogue;
  OpenLibraryClient client{http, catalogue.url(), "https://covers.example"};
};

TEST(OpenLibraryNames, TitleAndFirstAuthorAsSent) {
  const std::pair<std::string, std::string> titles[] = {
      {"Atomic Habits: An Easy & Proven Way", "Atomic Habits"},
      {"Meditations (Penguin Classics)", "Meditations"},
      {"  Dune [Illustrated] ", "Dune"},
      {": Only a subtitle", ": Only a subtitle"},
      {"Plain", "Plain"},
  };
  for (const auto& [in, out] : titles) EXPECT_EQ(searchTitle(in), out) << in;
  const std::pair<std::string, std::string> authors[] = {
      {"Smith, John", "Smith"},          {"Jane Doe; Bob Roe", "Jane Doe"}, {"Ann & Bo", "Ann"},
      {"Ann AND Bo", "Ann"},             {"Sandy Anderson", "Sandy Anderson"}, {" Solo ", "Solo"},
  };
  for (const auto& [in, out] : authors) EXPECT_EQ(firstAuthor(in), out) << in;
}

TEST_F(OpenLibraryFixture, BookSubjectsAskWithTheShortTitleAndJoinTheFirstThreeRecords) {
  // The second record has no subjects but takes one of the three places, the number 7 is dropped,
  // and the fourth record is never read. That leaves three subjects.
  catalogue.answer(docs({{{"subject", {"Habit", "Self-help"}}},
                         {{"title", "no subjects"}},
                         {{"subject", {"Psychology", 7}}},
                         {{"subject", {"Ignored, fourth record"}}}}));
  auto subjects = client.bookSubjects("The Power of Habit: Why We Do What We Do", "Charles Duhigg and Someone");
  ASSERT_TRUE(subjects);
  EXPECT_EQ(*subjects, (std::vector<std::string>{"Habit", "Self-help", "Psychology"}));
  auto sent = catalogue.requests().at(0);
  EXPECT_EQ(sent, (std::map<std::string, std::string>{
                      {"title", "The Power of Habit"}, {"author", "Charles Duhigg"}, {"fields", "subject"}, {"limit", "5"}}));

  catalogue.answer(docs({{{"title", "x"}}}));
  EXPECT_FALSE(client.bookSubjects("Nothing", "")) << "no subjects found";
  EXPECT_EQ(catalogue.requests().at(1).count("author"), 0u) << "a blank author is not sent";
}

TEST_F(OpenLibraryFixture, AuthorBooksAskForTenAndKeepNonEmptyLists) {
  // Three records give two lists, because the one with an empty subject array is left out.
  catalogue.answer(docs({{{"subject", {"Investing"}}}, {{"subject", json::array()}}, {{"subject", {"Money"}}}}));
  auto lists = client.authorBooks("Housel, Morgan");
  ASSERT_TRUE(lists);
  EXPECT_EQ(lists->size(), 2u);
  auto sent = catalogue.requests().at(0);
  EXPECT_EQ(sent["author"], "Housel");
  EXPECT_EQ(sent["limit"], "10");
  EXPECT_EQ(sent["fields"], "subject");
}

TEST_F(OpenLibraryFixture, BookDetailsForTheToReadList) {
  // Twelve subjects, more than the eight that are kept, so the cut is exercised.
  json subjects = json::array();
  for (int i = 0; i < 12; ++i) subjects.push_back("S" + std::to_string(i));
  catalogue.answer(docs({{{"title", "Deep Work"},
                          {"author_name", {"Cal Newport"}},
                          {"cover_i", 8231856},
                          {"number_of_pages_median", 296},
                          {"subject", subjects}}}));
  // The author is given in lower case to show that the catalogue's own spelling is returned.
  auto details = client.bookDetails("Deep Work (Rules)", "cal newport");
  ASSERT_TRUE(details);
  EXPECT_EQ(details->author, "Cal Newport");
  EXPECT_EQ(details->coverUrl, "https://covers.example/b/id/8231856-M.jpg");
  EXPECT_EQ(details->printPages, 296);
  EXPECT_EQ(details->subjects.size(), 8u);
  auto sent = catalogue.requests().at(0);
  EXPECT_EQ(sent["title"], "Deep Work");
  EXPECT_EQ(sent["limit"], "1");
  EXPECT_EQ(sent["fields"], "title,author_name,cover_i,number_of_pages_median,subject,first_publish_year");

  // A record with no usable values is still a find: the cover and pages stay empty and the given
  // author is kept.
  catalogue.answer(docs({{{"cover_i", -1}, {"number_of_pages_median", 0}}}));
  details = client.bookDetails("Deep Work", "Given Author");
  ASSERT_TRUE(details);
  EXPECT_EQ(details->author, "Given Author");
  EXPECT_FALSE(details->coverUrl);
  EXPECT_FALSE(details->printPages);
}

TEST_F(OpenLibraryFixture, EveryFailureCountsAsNothingFound) {
  catalogue.answer(json{{"error", "x"}}, 500);
  EXPECT_FALSE(client.bookSubjects("A", "B"));
  EXPECT_FALSE(client.bookDetails("A", "B"));
  // The status is fine here, so the failure has to come from parsing the body.
  catalogue.answerWith([](httplib::Response& r) { r.set_content("{not json", "application/json"); });
  EXPECT_FALSE(client.authorBooks("B"));
  // A valid answer without docs is not a failure for searchSubjects, but bookDetails has no first
  // record to read and gives none.
  catalogue.answer(json{{"numFound", 0}});
  EXPECT_EQ(client.searchSubjects({{"title", "A"}}), json::array()) << "missing docs read as an empty list";
  EXPECT_FALSE(client.bookDetails("A", "B"));

  OpenLibraryClient nowhere(http, "http://127.0.0.1:1");  // nothing listens there
  EXPECT_FALSE(nowhere.bookSubjects("A", "B"));
}

TEST_F(OpenLibraryFixture, ASlowCatalogueIsGivenUpAfterEightSeconds) {
  // If this answer ever got through, the result would hold "Late"; an empty result therefore shows
  // that the call gave up.
  catalogue.answer(json::parse(R"({"docs":[{"subject":["Late"]}]})"));
  catalogue.holdAnswers();
  auto answer = std::async(std::launch::async, [&] { return client.bookSubjects("Slow", ""); });
  // The clock may move only once the request is under way, otherwise the start of the timeout
  // would be uncertain.
  catalogue.waitForRequests(1);
  clock.advance(7'999);
  // The 300 ms are real time, given to the client to react to the fake clock; the eight seconds
  // never really pass.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "still waiting at 7,999 ms";
  clock.advance(1);
  EXPECT_FALSE(answer.get()) << "gave up at 8,000 ms";
}

TEST_F(OpenLibraryFixture, ARequestCanBeCancelledFromAnotherThread) {
  // With the answer held and the clock standing still, neither a reply nor the timeout can end the
  // call, which leaves the cancel flag.
  catalogue.holdAnswers();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  net::HttpRequest request;
  request.url = catalogue.url() + "/search.json";
  request.cancel = cancel;
  auto answer = std::async(std::launch::async, [&] { return http.send(request); });
  // Makes sure the request is in flight, so the test covers stopping a running transfer and not
  // one that never began.
  catalogue.waitForRequests(1);
  cancel->store(true);
  net::HttpResponse response = answer.get();
  EXPECT_EQ(response.error, "cancelled");
  EXPECT_FALSE(response.ok());
}

// chooseShelf against a real database and the fake catalogue.
struct ChooseShelfFixture : OpenLibraryFixture {
  // Built in this order and destroyed in reverse: the database lives in the folder, the store
  // works on the database, and db refers to the store's handle.
  testing::TempFolder folder;
  store::SqlService sql{folder.path(), {{store::kDatabaseUrl, store::leafnestMigrations()}}};
  store::Store store{sql};
  store::StoreHandle& db = store.getStore();

  ChooseShelfFixture() {
    seedShelves(db);
    // chooseShelf takes an HTTP client but no catalogue address, so the stored setting is what
    // leads it to the fake.
    store::putSetting(db, kOpenLibraryUrlSetting, catalogue.url(), "2026-01-01T00:00:00.000Z");
  }
};

TEST_F(ChooseShelfFixture, CatalogueIsAskedOnlyWhenTheLocalStepsFindNothing) {
  catalogue.answer(docs({{{"subject", {"Sleep disorders", "Health"}}}}));
  // Decided by the title: no request at all.
  EXPECT_EQ(chooseShelf(db, {"Why We Sleep", "Matthew Walker", {}, "", ""}, &http).shelf, "Sleep");
  EXPECT_TRUE(catalogue.requests().empty());

  // Nothing local: one request for the book, which answers.
  ShelfChoice found = chooseShelf(db, {"Untitled Thing", "Matthew Walker", {}, "", ""}, &http);
  // "Health" gives the base genre Health & Wellness, and "Sleep disorders" then narrows it to the
  // sub-genre.
  EXPECT_EQ(found.genre, "Sleep");
  EXPECT_EQ(found.step, "book lookup");
  EXPECT_EQ(catalogue.requests().size(), 1u);

  // The book lookup finds nothing: the author is asked next, and that is the last request.
  catalogue.answer(docs({}));
  ShelfChoice none = chooseShelf(db, {"Untitled Thing", "Matthew Walker", {}, "", ""}, &http);
  EXPECT_EQ(none.shelf, "Uncategorized");
  auto requests = catalogue.requests();
  // One request from the call before and two from this one, so the book lookup is at index 1 and
  // the author lookup at 2.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1]["title"], "Untitled Thing");
  EXPECT_EQ(requests[2]["author"], "Matthew Walker");
  EXPECT_EQ(requests[2].count("title"), 0u);
}

TEST_F(ChooseShelfFixture, NoRequestLeavesTheDeviceWhenLookupIsOff) {
  store::putBoolSetting(db, kGenreLookupSetting, false, "2026-01-01T00:00:00.000Z");
  // The catalogue has a usable answer ready, so "Uncategorized" below shows that it was not asked.
  catalogue.answer(docs({{{"subject", {"Health"}}}}));
  EXPECT_EQ(chooseShelf(db, {"Untitled Thing", "Someone", {}, "", ""}, &http).shelf, "Uncategorized");
  EXPECT_EQ(chooseShelf(db, {"Untitled Thing", "Someone", {}, "", ""}, nullptr).shelf, "Uncategorized");
  EXPECT_TRUE(catalogue.requests().empty());

  // The same book with the lookup switched on now gets a shelf, and a total of one request
  // confirms that the earlier calls sent none.
  store::putBoolSetting(db, kGenreLookupSetting, true, "2026-01-01T00:00:01.000Z");
  EXPECT_EQ(chooseShelf(db, {"Untitled Thing", "Someone", {}, "", ""}, &http).shelf, "Health & Wellness");
  EXPECT_EQ(catalogue.requests().size(), 1u);
}

}  // namespace
}  // namespace tomelin::library
