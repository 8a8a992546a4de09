// The core's single thread of control: commands, timers and events run on it one after the other.
// Blocking work (HTTP, big files) belongs on a worker thread that posts its result back here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <deque>

namespace tomelin::service {

class CoreLoop {
 public:
  using Task = std::function<void()>;
  using TimerId = uint64_t;

  CoreLoop();
  ~CoreLoop();  // stop()
  // Stops the thread, after the task it is running; tasks not yet run, and any posted later, are dropped.
  void stop();
  CoreLoop(const CoreLoop&) = delete;
  CoreLoop& operator=(const CoreLoop&) = delete;

  void post(Task task);
  TimerId postDelayed(int64_t delayMs, Task task);
  TimerId every(int64_t intervalMs, Task task);  // first run after one interval
  void cancel(TimerId id);
  bool onLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    Clock::time_point due;
    int64_t intervalMs;  // 0 = once
    Task task;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::map<TimerId, Timer> timers_;
  TimerId nextTimer_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tomelin::service
