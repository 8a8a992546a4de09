// The study reminder check ("tomelin --study-check"): one desktop notification per due study time over
// the session bus's freedesktop notification service, with "Open Tomelin" and "Later"; it remembers what
// it showed, writes study-check.log, and waits up to 20 minutes for the reader's answers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace tomelin::host {

struct StudyCheckRun {
  std::filesystem::path folder;      // the application data folder
  int64_t nowMs = 0;
  int64_t waitMs = 1'200'000;        // how long answers are waited for
  std::function<void()> startProgram;  // "Open Tomelin"
};

void runStudyCheck(const StudyCheckRun& run);

}  // namespace tomelin::host
