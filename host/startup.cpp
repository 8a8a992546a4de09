/*
 * Handles the start-up work done before a window exists. The stamp functions turn the installed
 * file's modification time into text, one reading it afresh and one keeping its first reading, so
 * that comparing the two reveals a replaced file. The context builder runs its callback on a
 * thread with a larger stack and carries the result or error back in a shared ContextJob.
 */
#include "host/startup.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>

#include "core/service/core.h"
#include "core/store/app_folder.h"

namespace tomelin::host {

namespace fs = std::filesystem;

bool isStudyCheck(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--study-check") == 0) return true;
  }
  return false;
}

fs::path installedProgramPath() { return store::installedProgramPath(); }

std::string readInstalledCopyStamp() {
  fs::path program = installedProgramPath();
  std::error_code ec;
  if (program.empty() || !fs::is_regular_file(program, ec)) return "none";
  auto modified = fs::last_write_time(program, ec);
  if (ec) return "none";
  // The file clock's epoch may differ from Unix time, so the value is converted before it is
  // counted.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::file_clock::to_sys(modified).time_since_epoch());
  return std::to_string(ms.count());
}

const std::string& installedCopyStamp() {
  // The first call fixes the value, so it must come early: after an update it would record the new
  // file.
  static const std::string stamp = readInstalledCopyStamp();
  return stamp;
}

namespace {

struct ContextJob {
  const std::function<std::unique_ptr<service::Core>()>* build;
  std::unique_ptr<service::Core> core;
  std::string error;
  bool failed = false;
};

// No exception may leave a thread's function, or the process would terminate, so failures are
// stored in the job.
void* runContextJob(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->core = (*job->build)();
  } catch (const std::exception& e) {
    job->failed = true;
    job->error = e.what();
  } catch (...) {
    job->failed = true;
    job->error = "unknown failure";
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<service::Core> buildContextOnLargeStack(const std::function<std::unique_ptr<service::Core>()>& build) {
  ContextJob job{&build, nullptr, "", false};
  pthread_attr_t attributes;
  pthread_t thread;
  bool started = pthread_attr_init(&attributes) == 0 && pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024) == 0 &&
                 pthread_create(&thread, &attributes, runContextJob, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(1);
  }
  // The job lives on this stack frame, and its fields may be read only once the thread has ended.
  pthread_join(thread, nullptr);
  if (job.failed) {
    std::fprintf(stderr, "creating the application context failed: %s\n", job.error.c_str());
    std::exit(101);
  }
  return std::move(job.core);
}

}  // namespace tomelin::host
