/*
 * Checks the reminder-check argument and the installed-copy stamp against a real file in a
 * temporary folder. The stamp test depends on its order: the variable is set first, then the file
 * is created and given a fixed time, and only then is the lasting stamp read.
 */
#include "host/startup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/testing/temp_folder.h"

namespace tomelin::host {
namespace {

namespace fs = std::filesystem;

TEST(StudyCheckArgument, IsExactAndAnywhereAfterTheProgramName) {
  struct Case {
    std::vector<std::string> args;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{"tomelin"}, false},
      {{"tomelin", "--study-check"}, true},
      {{"tomelin", "--foo", "x", "--study-check", "y"}, true},
      {{"tomelin", "--Study-Check"}, false},
      {{"tomelin", "--study-check=1"}, false},
      {{"--study-check"}, false},  // the program's own name is not an argument
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    // The pointers borrow the strings in the case, and no closing null is added because
    // isStudyCheck stops at argc.
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    EXPECT_EQ(isStudyCheck(static_cast<int>(argv.size()), argv.data()), c.expected) << c.args.back();
  }
}

TEST(InstalledCopyStamp, IsNoneWithoutTheFileAndItsModificationTimeWithIt) {
  tomelin::testing::TempFolder local;
  // Redirects the installed path into the temporary folder, so a real installation cannot affect
  // the result.
  ASSERT_EQ(setenv("LOCALAPPDATA", local.path().c_str(), 1), 0);
  EXPECT_EQ(installedProgramPath(), local.path() / "Programs" / "Tomelin" / "tomelin");
  EXPECT_EQ(readInstalledCopyStamp(), "none");

  fs::create_directories(installedProgramPath().parent_path());
  std::ofstream(installedProgramPath()) << "program";
  // 2026-01-02T00:00:00.345Z
  auto when = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point(
      std::chrono::milliseconds(1767312000345)));
  fs::last_write_time(installedProgramPath(), when);
  EXPECT_EQ(readInstalledCopyStamp(), "1767312000345");

  // The start-up record is read once and kept.
  const std::string first = installedCopyStamp();
  // Five seconds add 5000 ms: the fresh reading moves from 1767312000345 to 1767312005345, while
  // the kept one stays.
  fs::last_write_time(installedProgramPath(), when + std::chrono::seconds(5));
  EXPECT_EQ(installedCopyStamp(), first);
  EXPECT_EQ(readInstalledCopyStamp(), "1767312005345");
  unsetenv("LOCALAPPDATA");
}

}  // namespace
}  // namespace tomelin::host
