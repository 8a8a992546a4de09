// The server's PostgreSQL: a private cluster in the data folder, started by the server when none runs
// there, and a small pool of connections to it. libpq underneath; every statement takes its values as
// parameters, never spliced into the text.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace tomelin::cloud {

// A failed statement: the SQLSTATE code and PostgreSQL's message.
class PgError : public std::runtime_error {
 public:
  PgError(std::string sqlState, const std::string& message, std::string detail = "", std::string hint = "")
      : std::runtime_error(message), sqlState(std::move(sqlState)), detail(std::move(detail)),
        hint(std::move(hint)) {}
  std::string sqlState;
  std::string detail;
  std::string hint;
};

class PgResult {
 public:
  explicit PgResult(pg_result* result) : result_(result) {}
  ~PgResult();
  PgResult(PgResult&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;

  int rows() const;
  bool isNull(int row, int column) const;
  std::string value(int row, int column) const;  // "" for null
  int affected() const;                          // rows an INSERT/UPDATE/DELETE touched

 private:
  pg_result* result_;
};

class PgConnection {
 public:
  explicit PgConnection(const std::string& conninfo);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs one statement; `params` are text values ($1, $2, …), nullopt for SQL null. Throws PgError.
  PgResult exec(const std::string& sql, const std::vector<std::optional<std::string>>& params = {});
  // Runs a script of several statements without parameters.
  void script(const std::string& sql);
  bool healthy() const;
  bool inTransaction() const;

 private:
  pg_conn* conn_;
};

// Connections handed out one request at a time; a broken connection is replaced on its next use.
class PgPool {
 public:
  PgPool(std::string conninfo, size_t size);

  class Lease {
   public:
    Lease(PgPool& pool, std::unique_ptr<PgConnection> conn) : pool_(&pool), conn_(std::move(conn)) {}
    ~Lease();
    Lease(Lease&&) = default;
    PgConnection& operator*() { return *conn_; }
    PgConnection* operator->() { return conn_.get(); }

   private:
    PgPool* pool_;
    std::unique_ptr<PgConnection> conn_;
  };

  Lease acquire();

 private:
  void release(std::unique_ptr<PgConnection> conn);
  std::string conninfo_;
  size_t size_;
  size_t created_ = 0;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<PgConnection>> idle_;
};

// The cluster in <data folder>/pg. When the server runs as root, PostgreSQL (which refuses root) runs as
// `runAs`; the cluster folder then belongs to that user.
class Cluster {
 public:
  Cluster(std::filesystem::path folder, std::string runAs);
  ~Cluster();  // stops PostgreSQL if this object started it

  // Creates the cluster when missing and starts it when nothing answers there. Throws with a clear text.
  void ensureRunning();
  void stop();
  // libpq connection text for a role.
  std::string conninfo(const std::string& role) const;

 private:
  std::filesystem::path folder_;
  std::string runAs_;
  pid_t postmaster_ = -1;
};

inline constexpr const char* kSuperuser = "tomelin";

}  // namespace tomelin::cloud
