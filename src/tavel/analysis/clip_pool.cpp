#include "tavel/analysis/clip_pool.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "tavel/analysis/cache.hpp"
#include "tavel/analysis/picture/judge.hpp"
#include "tavel/analysis/sound/sync_check.hpp"
#include "tavel/media/process.hpp"
#include "tavel/util/errors.hpp"
#include "tavel/util/numbers.hpp"
#include "tavel/util/worker_pool.hpp"

namespace tavel::analysis {
namespace {

// While a cancelled stage waits for its running clips, media tools they
// start are ended again at this interval.
constexpr auto CANCEL_POLL = std::chrono::milliseconds(50);

// Whether a clip's failure is one every other clip would meet too: the
// vision judge cannot be reached, the output folder takes no more files.
bool fails_every_clip(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const VisionUnavailable&) {
    return true;
  } catch (const OutputNotWritable&) {
    return true;
  } catch (...) {
    return false;
  }
}

// What a worker hands back to the calling thread.
struct Finished {
  std::size_t index = 0;
  std::optional<Record> record;
  std::exception_ptr error;
  bool skipped = false;  // dropped at its start: the stage is stopping
};

class ClipPool {
 public:
  ClipPool(const std::vector<ClipJob>& queue, const ClipTask& task, AnalyzeProgress& progress,
           const PoolSettings& settings)
      : queue_(queue), task_(task), progress_(progress), settings_(settings) {}

  PoolResult run() {
    util::WorkerPool pool(settings_.workers);
    for (std::size_t i = 0; i < queue_.size(); ++i) {
      pool.submit([this, i, reporter = reporter(queue_[i].clip)] { run_one(i, reporter); });
    }
    expected_ = queue_.size();
    while (taken_ < expected_) {
      std::optional<Finished> result = next(pool);
      if (!result) break;
      ++taken_;
      take(std::move(*result), pool);
    }
    return std::move(result_);
  }

 private:
  bool stop_asked() const { return settings_.cancel && settings_.cancel->load(); }

  ClipReport reporter(const std::string& clip) {
    if (!settings_.progress) return {};
    return [this, clip](double fraction) {
      std::lock_guard guard(lock_);
      fractions_[clip] = fraction;
      update_frac();
      settings_.progress(progress_);
    };
  }

  // On a worker thread.
  void run_one(std::size_t i, const ClipReport& reporter) {
    Finished result{i, std::nullopt, nullptr};
    if (stop_new_ || stop_asked()) {
      result.skipped = true;
    } else {
      try {
        result.record = task_(queue_[i], reporter);
      } catch (...) {
        result.error = std::current_exception();
        if (fails_every_clip(result.error)) stop_new_ = true;
      }
    }
    {
      std::lock_guard guard(done_mutex_);
      done_queue_.push_back(std::move(result));
    }
    done_cv_.notify_all();
  }

  // The next finished task; nothing once a stop has dropped all that was left.
  std::optional<Finished> next(util::WorkerPool& pool) {
    std::unique_lock wait_lock(done_mutex_);
    while (done_queue_.empty()) {
      if (stop_asked()) {
        if (!result_.cancelled) {
          result_.cancelled = true;
          expected_ -= pool.cancel_pending();
          if (taken_ >= expected_) break;
        }
        // Clips under way may start another media tool after the first
        // terminate; end those too until every running clip has returned.
        media::terminate_all();
      }
      done_cv_.wait_for(wait_lock, CANCEL_POLL);
    }
    if (done_queue_.empty()) return std::nullopt;
    Finished result = std::move(done_queue_.front());
    done_queue_.pop_front();
    return result;
  }

  void take(Finished result, util::WorkerPool& pool) {
    const ClipJob& job = queue_[result.index];
    if (result.skipped) {
      // Only a stop drops tasks; one from outside counts as a cancel even
      // if this thread never saw the queue empty.
      if (stop_asked()) result_.cancelled = true;
      return;
    }
    if (result.error) {
      if (!result_.failure) {
        result_.failure = result.error;
        result_.failed_clip = job.clip;
        if (fails_every_clip(result.error)) expected_ -= pool.cancel_pending();
      }
      return;
    }
    std::lock_guard guard(lock_);
    result_.finished.emplace(job.clip, *result.record);
    if (result_.failure || result_.cancelled) return;
    fractions_.erase(job.clip);
    progress_.fresh_done = static_cast<std::int64_t>(result_.finished.size());
    update_frac();
    const Record& r = *result.record;
    if (r.no_video) {
      settings_.log("[" + job.clip + "] " + no_picture_note(job.video));
    } else if (is_unreadable(r)) {
      settings_.log("[" + job.clip + "] " + r.notes.front());
    } else {
      settings_.log("[" + job.clip + "] 完了 " + util::fixed(r.elapsed_s, 1) + "s in=" + r.slate.in_method +
                    " out=" + r.slate.out_method + " sync=" + r.sync.method +
                    " 呼び出し=" + std::to_string(r.slate.vision_calls) + mismatch_mention(r));
    }
    if (!r.unsaved.empty()) settings_.log("[" + job.clip + "] " + r.unsaved);
    if (settings_.progress) settings_.progress(progress_);
  }

  // With lock_ held.
  void update_frac() {
    double sum = 0.0;
    for (const auto& [clip, f] : fractions_) sum += f;
    progress_.fresh_frac = static_cast<double>(progress_.fresh_done) + sum;
  }

  const std::vector<ClipJob>& queue_;
  const ClipTask& task_;
  AnalyzeProgress& progress_;
  const PoolSettings& settings_;

  std::mutex lock_;                          // guards progress_, fractions_, and calls of settings_.progress
  std::map<std::string, double> fractions_;  // clips under way that have reported

  // Finished tasks, handed from the workers to the calling thread.
  std::mutex done_mutex_;
  std::condition_variable done_cv_;
  std::deque<Finished> done_queue_;

  // Set by a task that met VisionUnavailable, before the calling thread
  // learns of it, so that a worker taking the next task drops it at once.
  std::atomic<bool> stop_new_{false};

  std::size_t expected_ = 0;
  std::size_t taken_ = 0;
  PoolResult result_;  // written by the calling thread only
};

}  // namespace

std::string mismatch_mention(const Record& r) {
  if (!r.sync_check || r.sync_check->status != CHECK_MISMATCH) return "";
  return " TC/波形不一致=" + std::to_string(r.sync_check->tc_offset_frames.value_or(0)) + "f→" +
         std::to_string(r.sync_check->offset_frames.value_or(0)) + "f";
}

PoolResult run_clips(const std::vector<ClipJob>& queue, const ClipTask& task, AnalyzeProgress& progress,
                     const PoolSettings& settings) {
  return ClipPool(queue, task, progress, settings).run();
}

}  // namespace tavel::analysis
