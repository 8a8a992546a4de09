/*
 * Runs a PostgreSQL cluster as a child process and talks to it through libpq over a Unix socket in
 * the cluster folder. Cluster::ensureRunning creates and starts the server when needed, and
 * conninfo gives the text that PgConnection and PgPool connect with. A pool lends connections as
 * leases, and a lease gives its connection back when it is destroyed. Failed statements surface as
 * PgError with an SQLSTATE, while start-up failures are runtime errors, some of which carry the
 * end of the log.
 */
#include "cloud/postgres.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace tomelin::cloud {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPostgresBin = "/usr/lib/postgresql/15/bin";

// libpq reads a quoted value up to the next bare quote, so quotes and backslashes get a backslash:
// /data/it's becomes '/data/it\'s'.
std::string quoteConnValue(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

struct Account {
  uid_t uid;
  gid_t gid;
  std::string name;
};

std::optional<Account> lookUp(const std::string& name) {
  if (name.empty()) return std::nullopt;
  struct passwd* pw = getpwnam(name.c_str());
  if (!pw) return std::nullopt;
  return Account{pw->pw_uid, pw->pw_gid, pw->pw_name};
}

// In a child just forked: becomes `account` (when given), optionally dies with the parent, and runs argv.
[[noreturn]] void becomeAndExec(const std::optional<Account>& account, const std::vector<std::string>& argv,
                                const fs::path& logFile, bool dieWithParent, pid_t parent) {
  // Opened before the change of user, so the log can lie where `account` could not open it.
  int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // dup2 copies do not inherit O_CLOEXEC, so 0, 1 and 2 survive execv while the two original
  // descriptors close.
  if (devnull >= 0) dup2(devnull, 0);
  if (log >= 0) {
    dup2(log, 1);
    dup2(log, 2);
  }
  if (account) {
    // Groups go first and the user last: after setuid the process may no longer change its groups.
    if (setgroups(0, nullptr) != 0 || setgid(account->gid) != 0 || setuid(account->uid) != 0) _exit(126);
  }
  if (dieWithParent) {
    // Set after the change of user, because Linux clears this setting when the credentials change.
    // The parent may have died before the call, in which case no signal would come; getppid shows
    // that.
    prctl(PR_SET_PDEATHSIG, SIGINT);
    if (getppid() != parent) _exit(0);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

int runAndWait(const std::optional<Account>& account, const std::vector<std::string>& argv, const fs::path& log) {
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("Could not start " + argv[0]);
  if (pid == 0) becomeAndExec(account, argv, log, false, parent);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and counts as 128, so the caller sees a failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string tail(const fs::path& file) {
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (text.size() > 2000) text = text.substr(text.size() - 2000);
  return text;
}

}  // namespace

PgResult::~PgResult() {
  if (result_) PQclear(result_);
}
int PgResult::rows() const { return PQntuples(result_); }
bool PgResult::isNull(int row, int column) const { return PQgetisnull(result_, row, column); }
std::string PgResult::value(int row, int column) const {
  return std::string(PQgetvalue(result_, row, column), PQgetlength(result_, row, column));
}
int PgResult::affected() const {
  const char* n = PQcmdTuples(result_);
  return n && *n ? std::atoi(n) : 0;
}

PgConnection::PgConnection(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
  if (PQstatus(conn_) != CONNECTION_OK) {
    std::string message = PQerrorMessage(conn_);
    PQfinish(conn_);
    conn_ = nullptr;
    throw PgError("08001", "Could not connect to PostgreSQL: " + message);
  }
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
}

// libpq reports a broken connection as PQTRANS_UNKNOWN, which counts as a transaction here; Lease
// then tries a ROLLBACK, fails and drops the connection.
bool PgConnection::inTransaction() const { return conn_ && PQtransactionStatus(conn_) != PQTRANS_IDLE; }

PgConnection::~PgConnection() {
  if (conn_) PQfinish(conn_);
}

// Reads the state libpq last recorded, without asking the server, so a lost connection shows up
// after a statement has failed on it.
bool PgConnection::healthy() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

static void throwIfFailed(pg_conn* conn, pg_result* result) {
  ExecStatusType status = PQresultStatus(result);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
  auto field = [&](int code) {
    const char* v = PQresultErrorField(result, code);
    return std::string(v ? v : "");
  };
  std::string state = field(PG_DIAG_SQLSTATE);
  std::string message = field(PG_DIAG_MESSAGE_PRIMARY);
  if (message.empty()) message = PQerrorMessage(conn);
  std::string detail = field(PG_DIAG_MESSAGE_DETAIL), hint = field(PG_DIAG_MESSAGE_HINT);
  // The fields were copied into strings above, since they point into the result freed here.
  PQclear(result);
  throw PgError(state.empty() ? "08006" : state, message, detail, hint);
}

PgResult PgConnection::exec(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  pg_result* result = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                   nullptr, nullptr, 0);
  if (!result) throw PgError("08006", PQerrorMessage(conn_));
  throwIfFailed(conn_, result);
  return PgResult(result);
}

void PgConnection::script(const std::string& sql) {
  pg_result* result = PQexec(conn_, sql.c_str());
  if (!result) throw PgError("08006", PQerrorMessage(conn_));
  throwIfFailed(conn_, result);
  PQclear(result);
}

PgPool::PgPool(std::string conninfo, size_t size) : conninfo_(std::move(conninfo)), size_(size) {}

PgPool::Lease PgPool::acquire() {
  std::unique_lock lock(mutex_);
  available_.wait(lock, [&] { return !idle_.empty() || created_ < size_; });
  if (!idle_.empty()) {
    auto conn = std::move(idle_.back());
    idle_.pop_back();
    if (conn->healthy()) return Lease(*this, std::move(conn));
    // The dead connection gives up its place and the code below opens a new one: with a size of 8,
    // created_ goes 8, 7, 8.
    --created_;
  }
  // The place is reserved under the lock, then the slow connect runs without it; a failed connect
  // gives the place back and wakes a waiter.
  ++created_;
  lock.unlock();
  try {
    return Lease(*this, std::make_unique<PgConnection>(conninfo_));
  } catch (...) {
    lock.lock();
    --created_;
    available_.notify_one();
    throw;
  }
}

void PgPool::release(std::unique_ptr<PgConnection> conn) {
  std::lock_guard lock(mutex_);
  if (conn && conn->healthy()) {
    idle_.push_back(std::move(conn));
  } else {
    --created_;
  }
  // Also needed after a dead connection, whose freed place lets a waiter open a new one.
  available_.notify_one();
}

PgPool::Lease::~Lease() {
  // A moved-from lease keeps its pool pointer but has no connection, so it returns nothing.
  if (pool_ && conn_) {
    // A request that failed mid-transaction must not hand its open transaction to the next one.
    try {
      if (conn_->inTransaction()) conn_->script("ROLLBACK");
    } catch (...) {
      // release takes an empty pointer as a lost connection and lowers created_.
      conn_.reset();
    }
    pool_->release(std::move(conn_));
  }
}

Cluster::Cluster(fs::path folder, std::string runAs) : folder_(std::move(folder)), runAs_(std::move(runAs)) {}

Cluster::~Cluster() { stop(); }

std::string Cluster::conninfo(const std::string& role) const {
  // libpq takes a host that starts with a slash as a socket folder, so `folder_` has to be
  // absolute.
  return "host=" + quoteConnValue(folder_.string()) + " dbname=postgres user=" + quoteConnValue(role) +
         " connect_timeout=10 application_name=tomelin-cloud";
}

void Cluster::ensureRunning() {
  std::optional<Account> account;
  if (geteuid() == 0) {
    account = lookUp(runAs_);
    if (!account) account = lookUp("postgres");
    if (!account) account = lookUp("nobody");
    if (!account)
      throw std::runtime_error("PostgreSQL does not run as root, and no unprivileged user was found to run it");
  }
  fs::path log = folder_.parent_path() / "postgres.log";
  bool fresh = !fs::exists(folder_ / "PG_VERSION");
  if (fresh) {
    fs::create_directories(folder_);
    if (account && chown(folder_.c_str(), account->uid, account->gid) != 0)
      throw std::runtime_error("Could not hand " + folder_.string() + " to the user " + account->name);
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
    int status = runAndWait(account,
                            {std::string(kPostgresBin) + "/initdb", "-D", folder_.string(), "-U", kSuperuser,
                             "--auth=trust", "-E", "UTF8", "--no-locale", "--no-sync"},
                            log);
    if (status != 0)
      throw std::runtime_error("Could not create the PostgreSQL cluster in " + folder_.string() +
                               (account ? " (as the user " + account->name + ", who must be able to reach it)" : "") +
                               ":\n" + tail(log));
    // Only a local socket in the cluster folder, reachable by its owner alone; no TCP port at all.
    std::ofstream conf(folder_ / "postgresql.conf", std::ios::app);
    // Appended, because PostgreSQL lets the last entry for a setting win over those initdb wrote.
    conf << "\nlisten_addresses = ''\n"
         << "unix_socket_directories = '" << folder_.string() << "'\n"
         << "unix_socket_permissions = 0700\n"
         << "max_connections = 100\n"
         << "timezone = 'UTC'\n";
  }
  // postmaster_ stays -1 in this case, so stop() leaves a server alone that this object did not
  // start.
  if (PQping(conninfo(kSuperuser).c_str()) == PQPING_OK) return;  // one already runs there

  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("Could not start PostgreSQL");
  if (pid == 0) becomeAndExec(account, {std::string(kPostgresBin) + "/postgres", "-D", folder_.string()}, log, true, parent);
  postmaster_ = pid;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (PQping(conninfo(kSuperuser).c_str()) == PQPING_OK) return;
    int status = 0;
    // A server that dies early is noticed within about 50 ms instead of after the full minute. It
    // is reaped here, so postmaster_ is cleared and stop() cannot signal a reused process id.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      postmaster_ = -1;
      throw std::runtime_error("PostgreSQL stopped while starting:\n" + tail(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop();
  throw std::runtime_error("PostgreSQL did not start within a minute:\n" + tail(log));
}

void Cluster::stop() {
  if (postmaster_ <= 0) return;
  kill(postmaster_, SIGINT);  // fast shutdown: open transactions roll back, committed data stays
  int status = 0;
  while (waitpid(postmaster_, &status, 0) < 0 && errno == EINTR) {
  }
  postmaster_ = -1;
}

}  // namespace tomelin::cloud
