/*
 * Runs tasks and timers one at a time on a single thread, which sleeps on a condition variable
 * while nothing is due. Posted tasks come first: timers are looked at only when the queue is
 * empty, and the task of a due timer is then queued like a posted one. One mutex guards the queue,
 * the timers and the stop flag.
 */
#include "core/service/core_loop.h"

#include <cstdio>
#include <exception>

namespace tomelin::service {

CoreLoop::CoreLoop() : thread_([this] { run(); }) {}

CoreLoop::~CoreLoop() { stop(); }

void CoreLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CoreLoop::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
}

CoreLoop::TimerId CoreLoop::postDelayed(int64_t delayMs, Task task) {
  std::lock_guard lock(mutex_);
  TimerId id = nextTimer_++;
  timers_[id] = {Clock::now() + std::chrono::milliseconds(delayMs), 0, std::move(task)};
  wake_.notify_all();
  return id;
}

CoreLoop::TimerId CoreLoop::every(int64_t intervalMs, Task task) {
  std::lock_guard lock(mutex_);
  TimerId id = nextTimer_++;
  timers_[id] = {Clock::now() + std::chrono::milliseconds(intervalMs), intervalMs, std::move(task)};
  wake_.notify_all();
  return id;
}

void CoreLoop::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  timers_.erase(id);
}

void CoreLoop::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!tasks_.empty()) {
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      // The lock is let go while the task runs, so the task itself can post, set a timer or cancel
      // one without deadlock.
      lock.unlock();
      try {
        task();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Unhandled failure on the core thread: %s\n", e.what());
      }
      lock.lock();
      continue;
    }
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (next == timers_.end() || it->second.due < next->second.due) next = it;
    if (next == timers_.end()) {
      wake_.wait(lock);
      continue;
    }
    if (next->second.due > Clock::now()) {
      wake_.wait_until(lock, next->second.due);
      continue;
    }
    Task task = next->second.task;
    // The next due time counts from the last one, not from now: a 1000 ms timer reached 2500 ms
    // late runs three times in a row before it waits again.
    if (next->second.intervalMs > 0) next->second.due += std::chrono::milliseconds(next->second.intervalMs);
    else timers_.erase(next);
    tasks_.push_back(std::move(task));
  }
}

}  // namespace tomelin::service
