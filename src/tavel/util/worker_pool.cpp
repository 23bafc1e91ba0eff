/*
 * Runs submitted tasks on threads that share one queue under a mutex. Workers sleep on wake_ until
 * there is a task or a shutdown; wait_idle sleeps on idle_, which is signalled after each task and
 * each cancellation.
 */
#include "tavel/util/worker_pool.hpp"

#include <algorithm>

namespace tavel::util {

WorkerPool::WorkerPool(int workers) {
  const int count = std::max(1, workers);
  threads_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    queue_.clear();
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

std::size_t WorkerPool::cancel_pending() {
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    dropped = queue_.size();
    queue_.clear();
  }
  // Emptying the queue may be what makes the pool idle, with no task left to signal it.
  idle_.notify_all();
  return dropped;
}

void WorkerPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping
      task = std::move(queue_.front());
      queue_.pop_front();
      // Counted under the lock that covers the pop, so wait_idle cannot miss a task between queue
      // and run.
      ++running_;
    }
    task();
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    idle_.notify_all();
  }
}

}  // namespace tavel::util
