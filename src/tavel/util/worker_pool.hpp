// A fixed set of worker threads running queued tasks in order. Tasks that no
// worker has taken yet can be dropped, which is how a stage stops early
// without abandoning work already under way.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavel::util {

class WorkerPool {
 public:
  // Starts max(1, workers) threads.
  explicit WorkerPool(int workers);
  // Drops the waiting tasks and waits for the running ones.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t size() const { return threads_.size(); }

  // Queues `task`; tasks start in the order submitted. A task must not throw
  // (catch inside it and hand the error over); one that does ends the program.
  void submit(std::function<void()> task);

  // Drops every task that has not started and returns how many were dropped.
  // Running tasks are not disturbed.
  std::size_t cancel_pending();

  // Blocks until the queue is empty and no task is running.
  void wait_idle();

 private:
  void work();

  std::mutex mutex_;  // guards queue_, running_, stopping_
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tavel::util
