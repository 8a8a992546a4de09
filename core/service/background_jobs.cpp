/*
 * Gives each job its own thread and keeps it in a list until it is joined: run() joins the jobs
 * already done, stop() joins the rest.
 */
#include "core/service/background_jobs.h"

#include <cstdio>
#include <exception>

namespace tomelin::service {

BackgroundJobs::~BackgroundJobs() { stop(); }

void BackgroundJobs::stop() {
  *stopping_ = true;
  while (true) {
    std::list<Job> jobs;
    {
      std::lock_guard lock(mutex_);
      // The list is taken out under the lock but joined without it, so a job still running can
      // call run(); the loop repeats until a swap finds nothing new.
      jobs.swap(jobs_);
    }
    if (jobs.empty()) return;
    for (auto& job : jobs) job.thread.join();
  }
}

void BackgroundJobs::joinFinished() {
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (*it->done) {
      it->thread.join();
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
}

void BackgroundJobs::run(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  joinFinished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  jobs_.push_back({std::thread([job = std::move(job), done] {
                     try {
                       job();
                     } catch (const std::exception& e) {
                       std::fprintf(stderr, "Unhandled failure in a background job: %s\n", e.what());
                     }
                     *done = true;
                   }),
                   done});
}

}  // namespace tomelin::service
