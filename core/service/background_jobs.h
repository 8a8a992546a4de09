// Blocking work off the core thread (importing files, network look-ups). Each job runs on its own thread;
// at shutdown (`stop()`) `stopping()` turns true and every job is waited for, so long jobs check it between
// steps.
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
  ~BackgroundJobs();  // stop()
  BackgroundJobs(const BackgroundJobs&) = delete;
  BackgroundJobs& operator=(const BackgroundJobs&) = delete;

  // A job started once stopping runs as well (and is waited for), with `stopping()` already true.
  void run(std::function<void()> job);
  // Turns `stopping()` true and waits for every job, those started meanwhile included.
  void stop();
  const std::atomic<bool>& stopping() const { return *stopping_; }
  // The same flag, shared: for users that may outlive this object (the core's HTTP clients, which the
  // core tears down after its jobs).
  std::shared_ptr<const std::atomic<bool>> stoppingFlag() const { return stopping_; }

 private:
  struct Job {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void joinFinished();

  std::mutex mutex_;
  std::list<Job> jobs_;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tomelin::service
