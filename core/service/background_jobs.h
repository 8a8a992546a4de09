// Blocking work off the core thread (importing files, network look-ups). Each job runs on its own thread;
// at shutdown `stopping()` turns true and every job is waited for, so long jobs check it between steps.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tomelin::service {

class BackgroundJobs {
 public:
  BackgroundJobs() = default;
  ~BackgroundJobs();
  BackgroundJobs(const BackgroundJobs&) = delete;
  BackgroundJobs& operator=(const BackgroundJobs&) = delete;

  void run(std::function<void()> job);
  const std::atomic<bool>& stopping() const { return stopping_; }

 private:
  struct Job {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void joinFinished();

  std::mutex mutex_;
  std::list<Job> jobs_;
  std::atomic<bool> stopping_{false};
};

}  // namespace tomelin::service
