// The cloud server against its real PostgreSQL: accounts, the data API, the bucket and the `ai` function,
// and above all that no account can reach another's rows or files by any path.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include "cloud/testing/cloud_process.h"
#include "cloud/tokens.h"

namespace tomelin::cloud {
namespace {

using testing::Account;
using testing::Answer;
using testing::CloudProcess;

// Every test talks to the same shared server and database, so rows and files outlive the test that
// made them. The tests keep apart by signing up fresh accounts, which is why several can reuse a
// key such as "b1" and still expect to find exactly one row.
CloudProcess& cloud() { return CloudProcess::shared(); }

// Token times are whole seconds since the Unix epoch, so this must read the system clock; a steady
// clock has no fixed epoch to compare them with.
int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The target is a comma-separated column list that has to match a unique key of the table; the
// data test below shows 400 for one that doesn't.
std::string upsertPath(const std::string& table, const std::string& target) {
  return "/rest/v1/" + table + "?on_conflict=" + target;
}

// "merge-duplicates" turns the insert into an upsert: without it an existing key would be a
// conflict. "return=minimal" asks for no rows back, so callers check only for status 201.
const std::vector<std::pair<std::string, std::string>> kMerge = {{"Prefer", "resolution=merge-duplicates,return=minimal"}};

// The query is glued on after "?select=*", so it has to begin with "&". No user filter is added
// here: what comes back is whatever row-level security lets this account see. A wrong status is an
// EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
Json readAll(const Account& who, const std::string& table, const std::string& query = "") {
  Answer a = cloud().send("GET", "/rest/v1/" + table + "?select=*" + query, who.accessToken);
  EXPECT_EQ(a.status, 200) << a.body;
  return a.json();
}

// One row of each synced table, for the given account.
struct TableCase {
  std::string table;
  // The columns for on_conflict. In each case they begin with user_id, so equal keys in two
  // accounts don't collide.
  std::string target;
  // Holds no user_id: the test adds one to write in a given name, or leaves it out and lets the
  // server fill in the caller.
  Json row;
  // Finds the row by its own key without naming an account, so that only the access rules can keep
  // another account's row out of the match.
  std::string keyFilter;
};

// The values are compared with what the server reads back, so they must be written just as it
// returns them, for example timestamps with milliseconds and a "Z". A synced table missing from
// this list is not covered by the isolation test.
std::vector<TableCase> tableCases() {
  return {
      {"books", "user_id,id", {{"id", "b1"}, {"title", "Mine"}, {"genre_is_manual", true}, {"updated_at", "2026-01-01T00:00:00.000Z"}}, "id=eq.b1"},
      {"reading_positions", "user_id,book_id", {{"book_id", "b1"}, {"cfi", "epubcfi(/6/2)"}, {"page", 3}}, "book_id=eq.b1"},
      {"goal_log", "user_id,effective_date", {{"effective_date", "2026-01-01"}, {"pages", 10}}, "effective_date=eq.2026-01-01"},
      {"settings", "user_id,key", {{"key", "first_name"}, {"value", "Ann"}}, "key=eq.first_name"},
      {"shelves", "user_id,id", {{"id", "s1"}, {"name", "Fiction"}, {"manual_order", false}}, "id=eq.s1"},
      {"highlights", "user_id,id", {{"id", "h1"}, {"book_id", "b1"}, {"anchor", "a"}, {"color", "yellow"}, {"text", "t"}}, "id=eq.h1"},
      {"focus_time", "user_id,local_date,device_id,kind", {{"local_date", "2026-01-01"}, {"device_id", "d"}, {"kind", "hyper"}, {"seconds", 60}}, "kind=eq.hyper"},
      {"reading_time", "user_id,book_id,local_date,device_id", {{"book_id", "b1"}, {"local_date", "2026-01-01"}, {"device_id", "d"}, {"seconds", 5}}, "book_id=eq.b1"},
      {"page_time", "user_id,book_id,page,device_id", {{"book_id", "b1"}, {"page", 2}, {"device_id", "d"}, {"seconds", 5}}, "book_id=eq.b1"},
      {"pages_read", "user_id,book_id,page", {{"book_id", "b1"}, {"page", 2}, {"read_at", "2026-01-01T00:00:00.000Z"}}, "book_id=eq.b1"},
  };
}

TEST(CloudIsolation, NoAccountReachesAnothersRowsThroughTheDataApi) {
  Account a = cloud().signUp("owner"), b = cloud().signUp("intruder");
  for (const auto& c : tableCases()) {
    SCOPED_TRACE(c.table);
    Json mine = c.row;
    mine["user_id"] = a.id;
    // Has to succeed before the rest means anything: with no row of A's in the table, the empty
    // answers below would prove nothing.
    ASSERT_EQ(cloud().send("POST", upsertPath(c.table, c.target), a.accessToken, Json::array({mine}).dump(), kMerge).status, 201);

    // Reads: everything, and filtered on the other account's id.
    EXPECT_EQ(readAll(b, c.table), Json::array());
    // Naming A's id must not widen what B sees; the filter can only narrow the rows that the
    // policy already allows.
    EXPECT_EQ(readAll(b, c.table, "&user_id=eq." + a.id), Json::array());

    // Writing a row in the other account's name is refused by the database.
    Answer forged = cloud().send("POST", upsertPath(c.table, c.target), b.accessToken, Json::array({mine}).dump(), kMerge);
    EXPECT_EQ(forged.status, 403) << forged.body;
    // PostgreSQL's code for insufficient privilege, which a row-level security violation raises.
    // It shows that the database itself refused the row, not a check in front of it.
    EXPECT_EQ(forged.json()["code"], "42501");

    // Changing and deleting through filters reach nothing.
    Json change = {{"user_id", b.id}};
    // The filter matches A's row by key, and the change would hand that row over to B. With
    // "return=representation" the answer lists the rows changed, so an empty array means that none
    // was reached; the status alone wouldn't tell.
    EXPECT_EQ(cloud().send("PATCH", "/rest/v1/" + c.table + "?" + c.keyFilter, b.accessToken, change.dump(),
                           {{"Prefer", "return=representation"}}).json(),
              Json::array());
    EXPECT_EQ(cloud().send("DELETE", "/rest/v1/" + c.table + "?user_id=eq." + a.id, b.accessToken, "",
                           {{"Prefer", "return=representation"}}).json(),
              Json::array());

    // The same row key for the second account makes a second row, not a change of the first.
    Json theirs = c.row;
    // Sent without a user_id, so the server has to supply B's; the check on bRows below confirms
    // it.
    ASSERT_EQ(cloud().send("POST", upsertPath(c.table, c.target), b.accessToken, Json::array({theirs}).dump(), kMerge).status, 201);
    Json aRows = readAll(a, c.table);
    // Both accounts stored the same values, so the row count and the user_id are what show that
    // B's upsert didn't land on A's row.
    ASSERT_EQ(aRows.size(), 1u);
    EXPECT_EQ(aRows[0]["user_id"], a.id);
    // Compares the columns that were sent; the table may return more, such as user_id, which is
    // checked on its own.
    for (const auto& [name, value] : c.row.items()) EXPECT_EQ(aRows[0][name], value) << name;
    Json bRows = readAll(b, c.table);
    ASSERT_EQ(bRows.size(), 1u);
    EXPECT_EQ(bRows[0]["user_id"], b.id);
  }
}

TEST(CloudIsolation, ProceduresTouchOnlyTheCallersRows) {
  Account a = cloud().signUp("owner"), b = cloud().signUp("intruder");
  Json page = {{"book_id", "b1"}, {"page", 1}, {"read_at", "2026-03-01T00:00:00.000Z"}, {"local_date", "2026-03-01"}, {"device_id", "A"}};
  // The inner braces around the page make a JSON array of one row, so the body reads
  // {"rows":[{...}]}.
  ASSERT_EQ(cloud().send("POST", "/rest/v1/rpc/merge_pages_read", a.accessToken, Json{{"rows", {page}}}.dump()).status, 204);
  ASSERT_EQ(cloud().send("POST", upsertPath("reading_time", "user_id,book_id,local_date,device_id"), a.accessToken,
                         Json::array({{{"book_id", "b1"}, {"local_date", "2026-01-01"}, {"device_id", "A"}, {"seconds", 9},
                                       {"updated_at", "2026-01-01T00:00:00.000Z"}}}).dump(), kMerge).status, 201);

  // B merges an earlier reading of the same page, naming A, and resets its own statistics.
  Json earlier = page;
  // Merging keeps the earliest reading, so a 2025 time would win over A's 2026 one if the
  // procedure ever matched A's row.
  earlier["read_at"] = "2025-01-01T00:00:00.000Z";
  earlier["user_id"] = a.id;
  earlier["device_id"] = "B";
  // Naming A in user_id is not an error here: the call answers 204, and the checks below show that
  // A's page stayed as it was.
  ASSERT_EQ(cloud().send("POST", "/rest/v1/rpc/merge_pages_read", b.accessToken, Json{{"rows", {earlier}}}.dump()).status, 204);
  // The reset time lies after everything either account has stored, so a reset not limited to the
  // caller would empty A's tables too. It must be stored before the next call, whose empty body
  // carries no time of its own.
  ASSERT_EQ(cloud().send("POST", upsertPath("settings", "user_id,key"), b.accessToken,
                         Json::array({{{"key", "stats_reset_at"}, {"value", "2027-01-01T00:00:00.000Z"}}}).dump(), kMerge).status, 201);
  ASSERT_EQ(cloud().send("POST", "/rest/v1/rpc/apply_stats_reset", b.accessToken, "{}").status, 204);

  Json aPages = readAll(a, "pages_read");
  ASSERT_EQ(aPages.size(), 1u);
  EXPECT_EQ(aPages[0]["read_at"], "2026-03-01T00:00:00.000Z");
  EXPECT_EQ(aPages[0]["device_id"], "A");
  // This row, dated 2026-01-01, is also older than B's reset, so its survival shows that the reset
  // stayed within B's account.
  EXPECT_EQ(readAll(a, "reading_time").size(), 1u);
  Json bPages = readAll(b, "pages_read");
  EXPECT_EQ(bPages, Json::array());  // B's own page was older than B's reset
}

TEST(CloudIsolation, NoAccountReachesAnothersFiles) {
  Account a = cloud().signUp("owner"), b = cloud().signUp("intruder");
  // The first folder below the bucket is the owner's user id, and access to a file hangs on it.
  std::string mine = "/storage/v1/object/books/" + a.id + "/b1.epub";
  ASSERT_EQ(cloud().send("POST", mine, a.accessToken, "A's book", {{"x-upsert", "true"}, {"Content-Type", "application/epub+zip"}}).status, 200);

  // Reading, overwriting and removing under A's id, directly or through "..".
  EXPECT_EQ(cloud().send("GET", "/storage/v1/object/authenticated/books/" + a.id + "/b1.epub", b.accessToken).status, 404);
  // Reading another account's file answers 404, as for a file that doesn't exist, so B can't learn
  // which files A has.
  EXPECT_EQ(cloud().send("GET", mine, b.accessToken).status, 404);
  // Sent with x-upsert so that the refusal comes from ownership: without the header, an existing
  // file could answer 409 instead.
  Answer overwrite = cloud().send("POST", mine, b.accessToken, "B's book", {{"x-upsert", "true"}});
  EXPECT_EQ(overwrite.status, 403) << overwrite.body;
  EXPECT_EQ(cloud().send("DELETE", mine, b.accessToken).status, 404);
  // Bulk removal answers with the list of removed objects, so a path B may not touch shows up as
  // an empty array and not as an error status.
  EXPECT_EQ(cloud().send("DELETE", "/storage/v1/object/books", b.accessToken,
                         Json{{"prefixes", {a.id + "/b1.epub"}}}.dump()).json(),
            Json::array());
  // The first three spellings lead into A's folder once "..", plain or percent-encoded, is
  // resolved, and two of them start with B's own id to get past a plain prefix check. The last two
  // stay in B's folder but aren't in normal form, and must be refused as well.
  for (const std::string& sneaky : {b.id + "/../" + a.id + "/b1.epub", b.id + "/%2E%2E/" + a.id + "/b1.epub",
                                    "../" + a.id + "/b1.epub", b.id + "/./b1.epub", b.id + "//b1.epub"}) {
    SCOPED_TRACE(sneaky);
    Answer get = cloud().send("GET", "/storage/v1/object/authenticated/books/" + sneaky, b.accessToken);
    // Only success is ruled out, since the status of the refusal may differ from one spelling to
    // another.
    EXPECT_NE(get.status, 200);
    EXPECT_EQ(get.body.find("A's book"), std::string::npos);
    EXPECT_NE(cloud().send("POST", "/storage/v1/object/books/" + sneaky, b.accessToken, "B's book", {{"x-upsert", "true"}}).status, 200);
    EXPECT_NE(cloud().send("DELETE", "/storage/v1/object/books/" + sneaky, b.accessToken).status, 200);
  }

  // Read last, after all the attempts to overwrite and delete, so it covers every one of them: the
  // file still exists and has its first content.
  Answer still = cloud().send("GET", "/storage/v1/object/authenticated/books/" + a.id + "/b1.epub", a.accessToken);
  EXPECT_EQ(still.status, 200);
  EXPECT_EQ(still.body, "A's book");
}

// An upload whose connection ends before its whole body arrived leaves no object behind: were the part kept,
// a later whole upload of the same book could be overwritten by it once the cut request's handler finished.
TEST(CloudStorage, AnUploadCutOffHalfWayStoresNothing) {
  Account a = cloud().signUp("cut-upload");
  std::string path = "/storage/v1/object/books/" + a.id + "/cut.epub";
  // The test looks straight into the server's storage folder, because no request can show an
  // upload that is still in progress.
  std::filesystem::path storage = cloud().folder() / "data" / "storage";
  // An upload being received lives in a file whose name starts with "upload-". Any such file
  // counts, so this works only while no other upload is running on the shared server.
  auto receiving = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(storage))
      if (entry.path().filename().string().starts_with("upload-")) return true;
    return false;
  };
  // Polls for at most 30 seconds, so a server that never gets there fails the test and doesn't
  // hang it. The condition is checked once more at the end to give the result.
  auto waitFor = [](const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return done();
  };

  // A plain socket, because an HTTP client would send the whole body it had announced.
  int connection = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(cloud().url().substr(cloud().url().rfind(':') + 1))));
  ASSERT_EQ(connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Announces 40000 bytes but carries only 10000, so the server is left waiting for 30000 more
  // when the connection closes.
  std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + cloud().key() +
                        "\r\nAuthorization: Bearer " + a.accessToken +
                        "\r\nx-upsert: true\r\nContent-Type: application/epub+zip\r\nContent-Length: 40000\r\n\r\n" +
                        std::string(10'000, 'x');
  // MSG_NOSIGNAL turns a connection closed by the server into a failed send; otherwise SIGPIPE
  // would end the whole test process.
  ASSERT_EQ(send(connection, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // The close must wait for this. If the connection were cut before the server had begun, no
  // temporary file would exist and the next wait would pass at once without testing anything.
  ASSERT_TRUE(waitFor(receiving)) << "the server never began to receive the upload";
  close(connection);
  // Once the temporary file is gone the server has dealt with the cut upload, so the 404 below is
  // its final result and not just an early look.
  ASSERT_TRUE(waitFor([&] { return !receiving(); })) << "the server never finished with the cut upload";

  EXPECT_EQ(cloud().send("GET", "/storage/v1/object/authenticated/books/" + a.id + "/cut.epub", a.accessToken).status, 404);
}

TEST(CloudTokens, ExpiredForgedAndMissingTokensGet401Everywhere) {
  Account a = cloud().signUp("tokens");
  int64_t now = nowSeconds();
  Json claims = {{"sub", a.id}, {"role", "authenticated"}, {"aud", "authenticated"}, {"iat", now - 7200}, {"exp", now - 3600}};
  // Signed with the server's real secret, so the expiry an hour ago is the only thing wrong with
  // it.
  std::string expired = signJwt(claims, cloud().jwtSecret());
  claims["exp"] = now + 3600;
  // The expiry was moved an hour ahead first, so this token can fail only on its signature.
  std::string forged = signJwt(claims, "not the server's secret, but long enough to look real");
  std::string tampered = a.accessToken;
  // Flips one bit of the fifth character after the first dot, which lies in the payload. The
  // signature was made over the old payload and no longer fits.
  tampered[tampered.find('.') + 5] ^= 1;
  struct Case {
    std::string name, token, restCode;
  };
  for (const auto& c : std::vector<Case>{{"expired", expired, "PGRST303"}, {"forged", forged, "PGRST301"},
                                         {"tampered", tampered, "PGRST301"}, {"missing", "", "PGRST302"},
                                         {"garbage", "not-a-token", "PGRST301"}}) {
    SCOPED_TRACE(c.name);
    Answer read = cloud().send("GET", "/rest/v1/books?select=*", c.token);
    EXPECT_EQ(read.status, 401);
    // The data API tells the cases apart by code: one for an expired token, one for a missing
    // token, and a shared one for tokens that can't be verified.
    EXPECT_EQ(read.json()["code"], c.restCode);
    EXPECT_EQ(cloud().send("POST", upsertPath("books", "user_id,id"), c.token, R"([{"id":"x"}])", kMerge).status, 401);
    EXPECT_EQ(cloud().send("POST", "/rest/v1/rpc/apply_stats_reset", c.token, "{}").status, 401);
    // This account has no such file, so 401 in place of 404 shows that the token is checked before
    // the file is looked up.
    EXPECT_EQ(cloud().send("GET", "/storage/v1/object/authenticated/books/" + a.id + "/b1.epub", c.token).status, 401);
    EXPECT_EQ(cloud().send("POST", "/storage/v1/object/books/" + a.id + "/x.epub", c.token, "x").status, 401);
    EXPECT_EQ(cloud().send("POST", "/functions/v1/ai/v1/messages", c.token, R"({"messages":[]})").status, 401);
    EXPECT_EQ(cloud().send("GET", "/auth/v1/user", c.token).status, 401);
  }
}

TEST(CloudAuth, SignUpSignInRefreshSignOutAndMetadata) {
  Account a = cloud().signUp("auth", {{"first_name", "Ann"}});
  Answer user = cloud().send("GET", "/auth/v1/user", a.accessToken);
  ASSERT_EQ(user.status, 200);
  EXPECT_EQ(user.json()["user_metadata"]["first_name"], "Ann");
  EXPECT_EQ(user.json()["email"], a.email);

  struct Case {
    std::string name;
    Json body;
    int status;
    std::string message;
  };
  // Each case breaks one rule only. The taken address has spaces around it, so it is recognised
  // only if the server trims it; the short password has 7 characters against a minimum of 8, with
  // an address not yet in use.
  for (const auto& c : std::vector<Case>{
           {"taken", {{"email", "  " + a.email + " "}, {"password", "another one"}}, 422, "User already registered"},
           {"short", {{"email", "new-" + a.email}, {"password", "1234567"}}, 422, "Password should be at least 8 characters."},
           {"not an address", {{"email", "nobody"}, {"password", "long enough"}}, 400, "Unable to validate email address: invalid format"}}) {
    SCOPED_TRACE(c.name);
    Answer answer = cloud().send("POST", "/auth/v1/signup", "", c.body.dump());
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.json()["msg"], c.message);
  }

  Answer wrong = cloud().send("POST", "/auth/v1/token?grant_type=password", "", Json{{"email", a.email}, {"password", "wrong password"}}.dump());
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.json()["msg"], "Invalid login credentials");
  Answer unknown = cloud().send("POST", "/auth/v1/token?grant_type=password", "", Json{{"email", "x" + a.email}, {"password", "correct horse"}}.dump());
  // The same text as for a wrong password, so the answer doesn't give away whether an address has
  // an account.
  EXPECT_EQ(unknown.json()["msg"], "Invalid login credentials");

  // Opens a second session beside the one from sign-up. The refresh steps below use up this one,
  // while a.accessToken stays valid for the metadata and sign-out steps.
  Answer signIn = cloud().send("POST", "/auth/v1/token?grant_type=password", "", Json{{"email", a.email}, {"password", "correct horse"}}.dump());
  ASSERT_EQ(signIn.status, 200) << signIn.body;
  Json session = signIn.json();
  EXPECT_EQ(session["user"]["id"], a.id);
  EXPECT_GT(session["expires_at"].get<int64_t>(), nowSeconds());

  // Refresh hands out a new pair; the old refresh token is spent, and using it again ends the session.
  Answer refreshed = cloud().send("POST", "/auth/v1/token?grant_type=refresh_token", "", Json{{"refresh_token", session["refresh_token"]}}.dump());
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  std::string newRefresh = refreshed.json()["refresh_token"];
  EXPECT_NE(newRefresh, session["refresh_token"]);
  EXPECT_EQ(cloud().send("GET", "/rest/v1/books?select=*", refreshed.json()["access_token"]).status, 200);
  Answer reused = cloud().send("POST", "/auth/v1/token?grant_type=refresh_token", "", Json{{"refresh_token", session["refresh_token"]}}.dump());
  EXPECT_EQ(reused.status, 400);
  // This token was never used, yet it is refused: presenting the spent one ended the session that
  // both belong to.
  EXPECT_EQ(cloud().send("POST", "/auth/v1/token?grant_type=refresh_token", "", Json{{"refresh_token", newRefresh}}.dump()).status, 400);

  // Metadata: a shallow merge.
  Answer updated = cloud().send("PUT", "/auth/v1/user", a.accessToken, Json{{"data", {{"first_name", "Anna"}, {"other", 1}}}}.dump());
  ASSERT_EQ(updated.status, 200);
  EXPECT_EQ(updated.json()["user_metadata"], (Json{{"first_name", "Anna"}, {"other", 1}}));
  // A null removes its key, and keys that aren't sent stay, so only first_name is left.
  updated = cloud().send("PUT", "/auth/v1/user", a.accessToken, Json{{"data", {{"other", nullptr}}}}.dump());
  EXPECT_EQ(updated.json()["user_metadata"], (Json{{"first_name", "Anna"}}));

  // Sign-out ends the session: the user endpoint and the refresh token stop working.
  EXPECT_EQ(cloud().send("POST", "/auth/v1/logout?scope=local", a.accessToken).status, 204);
  // The token's signature and expiry are still good, so this is 403 and not the 401 of a bad
  // token: the server also looks at whether the session exists.
  EXPECT_EQ(cloud().send("GET", "/auth/v1/user", a.accessToken).status, 403);
  EXPECT_EQ(cloud().send("POST", "/auth/v1/token?grant_type=refresh_token", "", Json{{"refresh_token", a.refreshToken}}.dump()).status, 400);
}

TEST(CloudAuth, EveryRequestNeedsThePublishableKey) {
  // Uses the HTTP client directly to control the headers: the first request has no apikey at all,
  // the second a wrong one.
  httplib::Client client(cloud().url());
  auto result = client.Post("/auth/v1/signup", R"({"email":"k@example.org","password":"long enough"})", "application/json");
  // The result is empty when no answer came at all, and must not be dereferenced then.
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 401);
  result = client.Get("/rest/v1/books", httplib::Headers{{"apikey", "sb_publishable_wrong"}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 401);
}

// Devices come back online together: every one of many clients that connect at the same moment is answered
// on its first request, over the connection it opened, which then stays open for the next request.
TEST(CloudConnections, ManyClientsConnectingAtOnceAreAllAnsweredAndKeptAlive) {
  // Well above the 64 workers and 16 connections that ServerOptions has by default.
  constexpr int kClients = 200;
  const std::string url = cloud().url();
  std::barrier start(kClients);
  std::atomic<int> answered{0};
  // Sized before the threads start, and each thread writes only to its own slot, so no lock is
  // needed.
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is by
    // reference and stays alive until the threads are joined.
    clients.emplace_back([&, i] {
      httplib::Client client(url);
      client.set_keep_alive(true);
      client.set_connection_timeout(30, 0);
      client.set_read_timeout(30, 0);
      // Holds every thread back until all 200 have arrived, so that they connect together; the
      // client opens its connection only with its first request.
      start.arrive_and_wait();
      for (int request = 0; request < 2; ++request) {
        // The wrong key keeps the work per request small and needs no account. Any HTTP answer
        // counts here; only a failed connection or a timeout is a failure.
        auto result = client.Get("/rest/v1/books", httplib::Headers{{"apikey", "sb_publishable_wrong"}});
        if (!result) {
          failures[i] = "request " + std::to_string(request) + ": " + httplib::to_string(result.error());
          return;
        }
      }
      ++answered;
    });
  }
  for (auto& client : clients) client.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(answered.load(), kClients);
}

// Compressing with brotli at the HTTP library's setting cost more than the queries themselves, so answers
// are compressed with gzip or not at all.
TEST(CloudConnections, AnswersAreCompressedWithGzipOnlyWhateverTheClientOffers) {
  Account a = cloud().signUp("encoding");
  // A long run of one character gives the server an answer that is well worth compressing.
  ASSERT_EQ(cloud().send("POST", upsertPath("settings", "user_id,key"), a.accessToken,
                         Json::array({{{"key", "note"}, {"value", std::string(4000, 'x')}}}).dump(), kMerge).status,
            201);
  httplib::Client client(cloud().url());
  client.set_decompress(false);
  for (auto [offer, encoding] : std::vector<std::pair<std::string, std::string>>{
           {"br", ""}, {"br, gzip", "gzip"}, {"gzip, deflate, br", "gzip"}, {"", ""}}) {
    httplib::Headers headers{{"apikey", cloud().key()}, {"Authorization", "Bearer " + a.accessToken}};
    // In the last case the header is left out altogether, which is not the same as sending it
    // empty.
    if (!offer.empty()) headers.emplace("Accept-Encoding", offer);
    auto answer = client.Get("/rest/v1/settings?select=*", headers);
    ASSERT_TRUE(answer) << offer;
    EXPECT_EQ(answer->status, 200) << offer;
    // A missing header reads as an empty string, so "" in the table stands for an uncompressed
    // answer.
    EXPECT_EQ(answer->get_header_value("Content-Encoding"), encoding) << offer;
  }
}

TEST(CloudData, UpsertReplacesByConflictTargetAndCursorReadsAreOrdered) {
  Account a = cloud().signUp("data");
  auto put = [&](const Json& rows) {
    return cloud().send("POST", upsertPath("settings", "user_id,key"), a.accessToken, rows.dump(), kMerge).status;
  };
  ASSERT_EQ(put({{{"key", "k1"}, {"value", "one"}}, {{"key", "k2"}, {"value", "two"}}}), 201);
  Json first = readAll(a, "settings", "&order=server_updated_at.asc");
  ASSERT_EQ(first.size(), 2u);
  // The newest time seen so far, used the way a syncing client would: the next read asks only for
  // rows changed after it.
  std::string cursor = first[1]["server_updated_at"];
  ASSERT_EQ(put({{{"key", "k1"}, {"value", "uno"}}}), 201);

  std::string encoded = cursor;
  // A bare "+" in a query string is decoded as a space, so an offset such as "+00:00" has to be
  // sent as "%2B00:00". The replacement contains no "+", so searching on from the same position
  // still ends.
  for (size_t at = encoded.find('+'); at != std::string::npos; at = encoded.find('+', at)) encoded.replace(at, 1, "%2B");
  Json after = readAll(a, "settings", "&server_updated_at=gt." + encoded + "&order=server_updated_at.asc&limit=500");
  // k2 wasn't written again and isn't later than the cursor, so the strict "gt" leaves it out; k1
  // returns because its upsert gave it a new server time.
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["key"], "k1");
  EXPECT_EQ(after[0]["value"], "uno");
  EXPECT_GT(after[0]["server_updated_at"].get<std::string>(), cursor);
  EXPECT_EQ(readAll(a, "settings", "&order=key.desc&limit=1")[0]["key"], "k2");

  // An upsert without a matching unique key, an unknown column or table, and a bad filter are refused.
  EXPECT_EQ(cloud().send("POST", upsertPath("settings", "value"), a.accessToken, R"([{"key":"k","value":"v"}])", kMerge).status, 400);
  EXPECT_EQ(cloud().send("POST", upsertPath("settings", "user_id,key"), a.accessToken, R"([{"nope":1}])", kMerge).status, 400);
  EXPECT_EQ(cloud().send("GET", "/rest/v1/users?select=*", a.accessToken).status, 404);
  EXPECT_EQ(cloud().send("GET", "/rest/v1/settings?key=like.x", a.accessToken).status, 400);
  EXPECT_EQ(cloud().send("GET", "/rest/v1/settings?select=password_hash", a.accessToken).status, 400);
  // pg_sleep is a real PostgreSQL function, but it is answered as not found: being in the database
  // isn't enough to make a function callable here.
  EXPECT_EQ(cloud().send("POST", "/rest/v1/rpc/pg_sleep", a.accessToken, "{}").json()["code"], "PGRST202");
}

TEST(CloudData, MergePagesReadKeepsTheEarliestReading) {
  Account a = cloud().signUp("pages");
  auto merge = [&](const std::string& readAt, const std::string& device) {
    // The local date is the first ten characters of the time: "2026-05-01T10:00:00.000Z" gives
    // "2026-05-01".
    Json row = {{"book_id", "b"}, {"page", 7}, {"read_at", readAt}, {"local_date", readAt.substr(0, 10)}, {"device_id", device}};
    return cloud().send("POST", "/rest/v1/rpc/merge_pages_read", a.accessToken, Json{{"rows", {row}}}.dump()).status;
  };
  ASSERT_EQ(merge("2026-05-02T10:00:00.000Z", "late"), 204);
  // The order covers both directions: this later reading must leave the stored one alone, and the
  // earlier one after it must replace it.
  ASSERT_EQ(merge("2026-05-03T10:00:00.000Z", "later"), 204);
  ASSERT_EQ(merge("2026-05-01T10:00:00.000Z", "early"), 204);
  Json rows = readAll(a, "pages_read");
  ASSERT_EQ(rows.size(), 1u);
  // The device and the date come from the same reading as the time, so the winning row is taken
  // over as a whole.
  EXPECT_EQ(rows[0]["device_id"], "early");
  EXPECT_EQ(rows[0]["local_date"], "2026-05-01");
}

TEST(CloudStorage, OverwriteConflictAndSizeLimit) {
  Account a = cloud().signUp("files");
  std::string path = "/storage/v1/object/books/" + a.id + "/b.pdf";
  ASSERT_EQ(cloud().send("POST", path, a.accessToken, "one", {{"x-upsert", "true"}}).status, 200);
  // Without x-upsert an existing file is a conflict and not replaced.
  EXPECT_EQ(cloud().send("POST", path, a.accessToken, "two").status, 409);
  ASSERT_EQ(cloud().send("POST", path, a.accessToken, "three", {{"x-upsert", "true"}}).status, 200);
  EXPECT_EQ(cloud().send("GET", "/storage/v1/object/authenticated/books/" + a.id + "/b.pdf", a.accessToken).body, "three");

  // One byte over the limit, the smallest size that has to be refused.
  Answer big = cloud().send("POST", "/storage/v1/object/books/" + a.id + "/big.pdf", a.accessToken,
                            std::string(CloudProcess::kFileSizeLimit + 1, 'x'), {{"x-upsert", "true"}});
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.json()["code"], "EntityTooLarge");
  EXPECT_EQ(cloud().send("GET", "/storage/v1/object/authenticated/books/" + a.id + "/big.pdf", a.accessToken).status, 404);

  EXPECT_EQ(cloud().send("DELETE", path, a.accessToken).status, 200);
  EXPECT_EQ(cloud().send("GET", "/storage/v1/object/authenticated/books/" + a.id + "/b.pdf", a.accessToken).status, 404);
}

TEST(CloudAi, ScriptedAnswersLimitsAndNotSetUp) {
  Account a = cloud().signUp("ai");
  // The first rule answers requests containing "capital"; the second names no match and takes the
  // others. So "The capital?" gets Paris and "Something else" gets the refusal.
  cloud().script(Json::array({{{"match", "capital"}, {"json", {{"answer", "Paris"}}}}, {{"stop_reason", "refusal"}, {"text", ""}}}));
  Json request = {{"model", "claude-haiku-5-5"}, {"max_tokens", 16000}, {"messages", {{{"role", "user"}, {"content", "The capital?"}}}}};
  Answer answer = cloud().send("POST", "/functions/v1/ai/v1/messages", a.accessToken, request.dump());
  // Looks at the last request only, so no other request to the model may come in between.
  EXPECT_EQ(cloud().received().back(), request);  // the scripted model keeps what it was sent
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.json()["stop_reason"], "end_turn");
  // The model's JSON arrives as text inside the first content block, so it has to be parsed a
  // second time.
  EXPECT_EQ(Json::parse(answer.json()["content"][0]["text"].get<std::string>()), (Json{{"answer", "Paris"}}));
  request["messages"][0]["content"] = "Something else";
  EXPECT_EQ(cloud().send("POST", "/functions/v1/ai/v1/messages", a.accessToken, request.dump()).json()["stop_reason"], "refusal");

  // The per-account limit: the requests above count; the next ones up to the limit pass, then 429.
  for (int i = 2; i < CloudProcess::kAiRequestsPerMinute; ++i)
    EXPECT_EQ(cloud().send("POST", "/functions/v1/ai/v1/messages", a.accessToken, request.dump()).status, 200);
  // The two requests above and the loop, which starts at 2, add up to exactly the limit: with a
  // limit of 5 the loop sends three more, and this sixth one is refused. All of them have to fall
  // within the same minute.
  Answer busy = cloud().send("POST", "/functions/v1/ai/v1/messages", a.accessToken, request.dump());
  EXPECT_EQ(busy.status, 429);
  // A different account gets through at the same moment, so the count is kept per user and not for
  // the whole server.
  EXPECT_EQ(cloud().send("POST", "/functions/v1/ai/v1/messages", cloud().signUp("ai-other").accessToken, request.dump()).status, 200);

  // A server with neither a key nor a script says so in a message meant for the reader.
  std::string bare = cloud().extraServer({});
  httplib::Client client(bare);
  auto result = client.Post("/functions/v1/ai/v1/messages",
                            httplib::Headers{{"apikey", cloud().key()}, {"Authorization", "Bearer " + a.accessToken}},
                            request.dump(), "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 503);
  Json body = Json::parse(result->body);
  // Searching backwards from position 0 can match only at the start, so this tests that the type
  // begins with the prefix.
  EXPECT_EQ(body["error"]["type"].get<std::string>().rfind("tomely_", 0), 0u);
  EXPECT_FALSE(body["error"]["message"].get<std::string>().empty());
}

}  // namespace
}  // namespace tomelin::cloud
