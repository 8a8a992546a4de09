// The account client against a real tomelin-cloud.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fstream>

#include "cloud/testing/cloud_process.h"
#include "core/sync/account.h"
#include "core/testing/temp_folder.h"

namespace tomelin::sync {
namespace {

using cloud::testing::CloudProcess;

// Another URL still goes with the shared server's key.
CloudConfig config(const std::string& url = CloudProcess::shared().url()) { return {url, CloudProcess::shared().key()}; }

std::string uniqueEmail(const std::string& tag) {
  static int counter = 0;
  return tag + "-client-" + std::to_string(++counter) + "-" + std::to_string(getpid()) + "@example.org";
}

// Records event names in order. The listener points at this object, so it must not be copied or
// moved, and it must be declared after its account so that it unsubscribes while the account still
// exists.
struct Events {
  std::vector<std::string> names;
  std::function<void()> unsubscribe;
  explicit Events(Account& account) {
    unsubscribe = account.subscribe([this](const std::string& e, const std::optional<Session>&) { names.push_back(e); });
  }
  ~Events() { unsubscribe(); }
};

// A loopback port with nothing listening on it.
std::string closedAddress() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, which lets the system pick a free one; getsockname then tells which.
  // Closing the socket leaves that port without a listener, so connections to it are refused.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

TEST(AccountClient, SignUpKeepsTheSessionForTheOwnerOnlyAndSignOutForgetsIt) {
  testing::TempFolder folder;
  // A fixed time does no harm here, because storedSession does not look at the expiry and no
  // refresh is started.
  store::FakeClock clock(1'800'000'000'000);
  net::CurlHttpClient http(clock);
  std::string email = uniqueEmail("signup");
  {
    // The inner block destroys the first account, so the second one can know the session from the
    // file alone.
    Account account(config(), http, clock, folder.path());
    Events events(account);
    // The extra blanks check that the email is trimmed and the name normalised before they are
    // sent.
    AuthResult result = account.signUp("  " + email + " ", "long enough", "  Ann   Lee ");
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_FALSE(result.needsConfirmation);
    EXPECT_EQ(events.names, std::vector<std::string>{"SIGNED_IN"});
    auto session = account.storedSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->email, email);
    EXPECT_EQ(session->metadata["first_name"], "Ann Lee");
    EXPECT_FALSE(session->publicJson().dump().find(session->accessToken) != std::string::npos);

    struct stat info {};
    ASSERT_EQ(stat((folder.path() / kSessionFile).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  // The next run finds the session; sign-out forgets it here and ends it on the server.
  Account again(config(), http, clock, folder.path());
  // This copy outlives the sign-out below and supplies the old access token for the last check.
  auto kept = again.storedSession();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->email, email);
  Events events(again);
  EXPECT_TRUE(again.signOut().ok);
  EXPECT_EQ(events.names, std::vector<std::string>{"SIGNED_OUT"});
  EXPECT_FALSE(again.storedSession());
  EXPECT_FALSE(std::filesystem::exists(folder.path() / kSessionFile));
  // Asks the server directly with the old token, since signOut reports success even if its logout
  // request failed.
  EXPECT_EQ(CloudProcess::shared().send("GET", "/auth/v1/user", kept->accessToken).status, 403);
}

TEST(AccountClient, FailuresShowTheReadersTexts) {
  testing::TempFolder folder;
  store::SystemClock clock;
  net::CurlHttpClient http(clock);
  Account account(config(), http, clock, folder.path());
  std::string email = uniqueEmail("failures");
  // This account also makes the address a taken one for the second case below.
  ASSERT_TRUE(account.signUp(email, "long enough", "").ok);
  struct Case {
    std::string name;
    std::function<AuthResult()> run;
    std::string shown;
  };
  // Each case holds a function rather than a result, so its request runs inside the loop, under
  // its own trace name.
  for (const auto& c : std::vector<Case>{
           {"wrong password", [&] { return account.signIn(email, "wrong password"); },
            "That email and password don’t match. Check them and try again."},
           {"taken", [&] { return account.signUp(email, "long enough", ""); },
            "An account with this email already exists. Try signing in instead."},
           {"short password", [&] { return account.signUp(uniqueEmail("short"), "1234567", ""); },
            "Please use a longer password (at least 8 characters)."},
           {"bad address", [&] { return account.signUp("nobody@nowhere", "long enough", ""); },
            "That doesn’t look like a valid email address."},
       }) {
    SCOPED_TRACE(c.name);
    AuthResult result = c.run();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, c.shown);
  }

  // No answer gives status 0, which errorMessage turns into "Failed to fetch" and mapAuthError
  // into the text expected here.
  Account offline(config(closedAddress()), http, clock, folder.path() / "offline");
  EXPECT_EQ(offline.signIn(email, "long enough").message, "Can’t reach the server. Check your internet connection and try again.");

  // An empty configuration counts as not set up, so each call returns before any request, sign-out
  // included.
  Account bare(CloudConfig{}, http, clock, folder.path() / "bare");
  for (const auto& result : {bare.signIn(email, "long enough"), bare.signUp(email, "long enough", "A"), bare.signOut()}) {
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, kNotSetUp);
  }
  EXPECT_FALSE(bare.session());
}

TEST(AccountClient, ExpiredSessionsRefreshWithoutAnEventAndEndWhenRefused) {
  testing::TempFolder folder;
  // The fake clock starts at the real time because the expiry can come from the server's own
  // expires_at, which has to be comparable with it.
  store::FakeClock clock(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count());
  net::CurlHttpClient http(clock);
  Account account(config(), http, clock, folder.path());
  ASSERT_TRUE(account.signUp(uniqueEmail("refresh"), "long enough", "").ok);
  // Subscribed after the sign-up, so its SIGNED_IN is not in the list and the check for no events
  // holds.
  Events events(account);
  Session first = *account.session();
  EXPECT_EQ(account.session()->accessToken, first.accessToken);  // not near its end: no refresh

  // Moves the clock to one second past the expiry: the first part covers the time left, in
  // milliseconds, and 1000 is added.
  clock.advance((first.expiresAt * 1000 - clock.nowMs()) + 1000);
  auto refreshed = account.session();
  ASSERT_TRUE(refreshed);
  // A new refresh token proves that a refresh took place, as session() would also return the old
  // session if the server could not be reached.
  EXPECT_NE(refreshed->refreshToken, first.refreshToken);
  EXPECT_EQ(refreshed->userId, first.userId);
  EXPECT_TRUE(events.names.empty());
  // The refreshed session is what the next run finds.
  EXPECT_EQ(Account(config(), http, clock, folder.path()).storedSession()->refreshToken, refreshed->refreshToken);

  // Once the server ended the session, the refresh is refused and the session ends here too.
  ASSERT_EQ(CloudProcess::shared().send("POST", "/auth/v1/logout", refreshed->accessToken).status, 204);
  // Two hours take the clock past the refreshed session's end, so session() has to ask the server
  // again instead of returning what it holds.
  clock.advance(7200 * 1000);
  EXPECT_FALSE(account.session());
  // Exactly one event is expected: the silent refresh added none, and the refused one ended in
  // setSession.
  EXPECT_EQ(events.names, std::vector<std::string>{"SIGNED_OUT"});
}

TEST(AccountClient, AccountsThatNeedConfirmationSayHowToGoOn) {
  testing::TempFolder folder;
  store::SystemClock clock;
  net::CurlHttpClient http(clock);
  // The shared server signs new accounts in at once, so this test needs one of its own that asks
  // for confirmation.
  std::string url = CloudProcess::shared().extraServer({"--confirm-email"});
  Account account(config(url), http, clock, folder.path());
  Events events(account);
  std::string email = uniqueEmail("confirm");
  AuthResult result = account.signUp(email, "long enough", "Ann");
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.needsConfirmation);
  EXPECT_EQ(result.message, kConfirmEmail);
  // A sign-up waiting for confirmation counts as ok but must leave neither a session nor an event
  // behind.
  EXPECT_FALSE(account.storedSession());
  EXPECT_TRUE(events.names.empty());
  // The server refuses the sign-in while the address is unconfirmed, and mapAuthError turns its
  // message into this advice.
  EXPECT_EQ(account.signIn(email, "long enough").message, "Please confirm your email first (check your inbox), then sign in.");
}

TEST(AccountClient, FirstNameGoesIntoTheAccountMetadata) {
  testing::TempFolder folder;
  store::SystemClock clock;
  net::CurlHttpClient http(clock);
  Account account(config(), http, clock, folder.path());
  EXPECT_FALSE(account.saveFirstName("Nobody"));  // no session yet
  // An empty first name is left out of the sign-up data, so the name checked below can come only
  // from saveFirstName.
  ASSERT_TRUE(account.signUp(uniqueEmail("name"), "long enough", "").ok);
  ASSERT_TRUE(account.saveFirstName("  Jo   Ann "));
  // The local metadata is taken from the server's answer to the update, without a new sign-in.
  EXPECT_EQ(account.storedSession()->metadata["first_name"], "Jo Ann");
  // A separate request shows that the name is kept on the server and not just in this object.
  auto user = CloudProcess::shared().send("GET", "/auth/v1/user", account.storedSession()->accessToken).json();
  EXPECT_EQ(user["user_metadata"]["first_name"], "Jo Ann");
}

}  // namespace
}  // namespace tomelin::sync
