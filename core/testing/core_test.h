// A whole core for command tests: a fresh data folder, a fake clock in UTC, the database loaded, and the
// two ways a test calls a command (one that must answer, one that must fail).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "core/service/core.h"
#include "core/store/clock.h"
#include "core/store/queries.h"
#include "core/testing/temp_folder.h"

namespace tomelin::testing {

class CoreTest : public ::testing::Test {
 protected:
  TempFolder folder;
  std::shared_ptr<store::FakeClock> clock = std::make_shared<store::FakeClock>(1'781'491'460'123, "UTC");
  service::Core core{{folder.path(), clock}};

  void SetUp() override { core.invokeAndWait("plugin:sql|load", {{"db", "sqlite:leafnest.db"}}); }

  // A book's row as an import leaves it; its file is not written.
  void addBook(const std::string& id, const std::string& title, const std::string& author = "Ann Author") {
    store::insertBook(core.db(), {id, title, author, "Fiction", "epub", id + ".epub", "h" + id, 10, "books/" + id + ".epub", {}},
                      core.now());
  }

  service::Json ok(const std::string& name, service::Json args) {
    auto r = core.invokeAndWait(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.value;
  }
  std::string error(const std::string& name, service::Json args) {
    auto r = core.invokeAndWait(name, std::move(args));
    EXPECT_FALSE(r.ok) << name;
    return r.error;
  }
};

}  // namespace tomelin::testing
