#include "tavel/analysis/analyze.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <memory>

#include "tavel/analysis/cache.hpp"
#include "tavel/analysis/clip/ltc.hpp"
#include "tavel/analysis/picture/fused.hpp"
#include "tavel/analysis/workers.hpp"
#include "tavel/intake/match.hpp"
#include "tavel/intake/scan.hpp"
#include "tavel/media/decoder_threads.hpp"
#include "tavel/media/probe.hpp"
#include "tavel/media/y4m.hpp"
#include "tavel/util/errors.hpp"
#include "tavel/util/numbers.hpp"

namespace fs = std::filesystem;

namespace tavel::analysis {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view KEY_HINT =
    ".env.local の ANTHROPIC_API_KEY を確認するか --judge none にしてください。";

// The steady clock keeps the elapsed time right when the system time is changed during a long run.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A file-system failure in the words of the other stage messages: which file,
// and the system's reason.
std::string file_failure(const fs::filesystem_error& e) {
  // The error carries up to two paths; the second is used only when the first is empty.
  const fs::path& path = e.path1().empty() ? e.path2() : e.path1();
  return path.string() + " を読み書きできません（" + e.code().message() + "）";
}

// Stops on a judge name or a sync trust the stage does not know.
void check_options(const AnalyzeOptions& options) {
  // The comparison is exact, so case and spaces count; an empty name stops the stage too.
  if (std::find(JUDGES.begin(), JUDGES.end(), options.judge_name) == JUDGES.end()) {
    throw StopError("--judge は edge, none, api のどれか（local は未実装）: " + options.judge_name);
  }
  if (std::find(SYNC_TRUSTS.begin(), SYNC_TRUSTS.end(), options.sync_trust) == SYNC_TRUSTS.end()) {
    throw StopError("--sync-trust は waveform か tc: " + options.sync_trust);
  }
  if (options.ltc != LTC_AUTO && options.ltc != LTC_OFF)
    throw StopError("--ltc は auto か off: " + options.ltc);
}

void make_folders(const fs::path& out, const fs::path& frames_dir, const fs::path& cache_dir) {
  try {
    fs::create_directories(frames_dir);
    fs::create_directories(cache_dir);
  } catch (const fs::filesystem_error& e) {
    intake::stop_if_unwritable(out, e);
    throw StopError(file_failure(e));
  }
}

void log_plan(const AnalysisPlan& plan, const AnalyzeOptions& options, const Log& log) {
  for (const std::string& line : plan.lines) log(line);
  if (options.shard) {
    // plan.mine is dereferenced only when a shard was given, so the plan has to fill it in that
    // case.
    log("シャード " + shard_text(*options.shard) + ": このシャードの担当 " +
        std::to_string(plan.mine->size()) + " 本 / 他のシャードの担当 " + std::to_string(plan.elsewhere) +
        " 本");
  }
  log("素材の内訳: 再利用 " + std::to_string(plan.skipped.size()) + " 本 / 新規解析 " +
      std::to_string(plan.queue.size()) + " 本");
}

// The vision judge for the judge "api" when some clip needs one.
std::unique_ptr<Judge> make_vision(const AnalyzeOptions& options, bool needed) {
  // With an empty queue no vision judge is built, so a run answered wholly from the cache does not
  // stop on an unusable one.
  if (options.judge_name != "api" || !needed) return nullptr;
  try {
    return std::make_unique<VisionJudge>(options.vision_model);
  } catch (const VisionUnavailable& e) {
    throw StopError(std::string("vision 判定を使えません: ") + e.what() + "\n" + std::string(KEY_HINT));
  }
}

// The stop that ends a stage whose pool was cancelled or met a failure.
void raise_stop(const PoolResult& ran, const AnalyzeOptions& options) {
  // A clip whose media tool was ended by the stop fails like a broken file;
  // after a stop from outside that is no failure of the material.
  if (ran.cancelled || (options.cancel && options.cancel->load())) throw AnalyzeCancelled();
  if (!ran.failure) return;
  // Rethrowing the stored exception lets the catch clauses sort it by type. The general clause
  // must stay last, or it would take the two special cases before they are tried.
  try {
    std::rethrow_exception(ran.failure);
  } catch (const VisionUnavailable& e) {
    throw StopError(std::string("vision 判定が失敗しました: ") + e.what() + "\n" + std::string(KEY_HINT));
  } catch (const StopError&) {
    // This already carries a message for the user, so it passes on without the clip's name being
    // added.
    throw;
  } catch (const std::exception& e) {
    const auto* file_error = dynamic_cast<const fs::filesystem_error*>(&e);
    throw StopError(
        "[" + ran.failed_clip +
        "] の解析に失敗しました: " + (file_error ? file_failure(*file_error) : e.what()) + "\n" +
        "ほかのクリップの解析結果は cache に保存済みです。素材を確かめてからもう一度実行してください。");
  }
}

// A failure of the clip file itself (it cannot be probed, its sound or
// picture cannot be decoded): the clip's problem, noted on it. Anything else
// (a media tool missing, the output folder, a judge that cannot work) stops
// the stage.
bool material_failure(const std::exception& e) {
  return dynamic_cast<const media::MediaError*>(&e) || dynamic_cast<const FrameReadError*>(&e) ||
         dynamic_cast<const media::Y4mError*>(&e) || dynamic_cast<const timing::TimecodeError*>(&e);
}

// Saves the clip's entry; an entry that cannot be written (a folder in its
// place, a file kept from change) is noted on the clip (Record::unsaved) and
// the stage goes on, the entry on disk, if any, as it was. A full or
// read-only disk is no problem of one entry: it stops the stage.
void save_or_note(const fs::path& cache_dir, const std::string& clip, Record& record) {
  try {
    save(cache_dir, clip, record);
  } catch (const fs::filesystem_error& e) {
    if (refuses_every_write(e.code())) throw;
    const fs::path& path = e.path1().empty() ? cache_path(cache_dir, clip) : e.path1();
    record.unsaved = "cache を保存できません（" + e.code().message() + "）: " + path.string() +
                     "。この解析結果は build に使われません";
  }
}

AnalyzeSummary summarise(const PoolResult& ran, std::vector<std::string> skipped,
                         const AnalyzeOptions& options, Clock::time_point stage_start, const Log& log) {
  AnalyzeSummary summary;
  for (const auto& [clip, record] : ran.finished) {
    if (record.no_video || is_unreadable(record)) continue;
    summary.analyzed.push_back(clip);
    summary.vision_calls += record.slate.vision_calls;
    summary.input_tokens += record.slate.input_tokens;
    summary.output_tokens += record.slate.output_tokens;
  }
  summary.skipped = std::move(skipped);
  summary.cost_usd = options.judge_name == "api"
                         ? estimate_cost(options.vision_model, summary.input_tokens, summary.output_tokens)
                         : std::optional(0.0);
  summary.elapsed_s = seconds_since(stage_start);
  log("analyze: 解析 " + std::to_string(summary.analyzed.size()) + " / スキップ " +
      std::to_string(summary.skipped.size()) + " / 呼び出し " + std::to_string(summary.vision_calls) +
      " 回 / 入力 " + std::to_string(summary.input_tokens) + " tokens / 出力 " +
      std::to_string(summary.output_tokens) + " tokens / 概算 " +
      (summary.cost_usd ? "$" + util::fixed(*summary.cost_usd, 3) : std::string("不明")) + " / " +
      util::fixed(summary.elapsed_s, 1) + "s");
  return summary;
}

}  // namespace

// The two picture judges take their own keys and ignore the model. Otherwise "api" with model "m"
// gives "api:m", and with no model or an empty one just "api"; "none" stays "none" whatever the
// model.
std::string analyzer_name(std::string_view judge_name, const std::optional<std::string>& model) {
  if (judge_name == "edge") return analyzer_key();
  if (judge_name == "fused") return fused_analyzer_key();
  if (judge_name != "none" && model && !model->empty()) return std::string(judge_name) + ":" + *model;
  return std::string(judge_name);
}

AnalyzeSummary analyze(const intake::Sources& sources, const fs::path& out, double fps,
                       const AnalyzeOptions& options) {
  const Log log =
      options.log ? options.log : Log([](std::string_view line) { std::cout << line << std::endl; });
  check_options(options);
  const SyncPolicy policy{options.sync_check, options.sync_trust == "tc", options.ltc == LTC_AUTO};
  const auto stage_start = Clock::now();
  const timing::Rate rate = timing::from_fps(fps);
  const fs::path frames_dir = out / FRAMES_DIRNAME;
  const fs::path cache_dir = out / CACHE_DIRNAME;
  make_folders(out, frames_dir, cache_dir);

  const bool api = options.judge_name == "api";
  ReuseRules rules;
  rules.label = analyzer_name(options.judge_name,
                              api ? std::optional<std::string>(options.vision_model) : std::nullopt);
  rules.fps = rate.fps();
  rules.force = options.force;
  rules.sync_check = policy.check;
  rules.sync_trust = options.sync_trust;
  rules.ltc = options.ltc;
  rules.wavs = sources.wavs.paths();
  std::sort(rules.wavs.begin(), rules.wavs.end());
  const AnalysisPlan plan = plan_clips(intake::match(sources), cache_dir, rules, options.shard);

  AnalyzeProgress progress;
  progress.reused = static_cast<std::int64_t>(plan.skipped.size());
  progress.fresh_total = static_cast<std::int64_t>(plan.queue.size());
  log_plan(plan, options, log);
  if (options.progress) options.progress(progress);

  const std::unique_ptr<Judge> vision = make_vision(options, !plan.queue.empty());
  ClipJudge judge;
  judge.picture = options.judge_name == "edge" || options.judge_name == "fused"
                      ? std::string_view(options.judge_name)
                      : "";
  judge.object = vision.get();
  WavProbes probes(rules.wavs, policy.ltc ? WavProbes::ProbeFn(recorder_ltc_probe(rules.wavs))
                                          : WavProbes::ProbeFn(media::probe_wav));
  // The clips analysed side by side share the processors; the heaviest
  // start first.
  const Machine machine = this_machine();
  const int workers = pool_workers(options.workers, machine, plan.queue.size());
  std::vector<std::uint64_t> weights;
  for (const ClipJob& job : plan.queue) weights.push_back(clip_bytes(job.video));
  const std::map<std::string, int> decoder_threads =
      decoder_threads_by_clip(plan.queue, weights, machine.cpus, workers);
  const std::vector<ClipJob> queue = heaviest_first(plan.queue, weights);
  const auto analyse = [&](const ClipJob& job, const ClipReport& report) {
    Record record;
    try {
      record = analyze_clip(job.clip, job.video, job.wav, job.audio_ref, rate, judge, rules.label, frames_dir,
                            &probes, report, policy);
    } catch (const media::NoVideoStream&) {
      // Sound kept in a file with a camera's extension: no clip. Kept in the
      // cache so that the build leaves it out too and no run probes it again.
      record = no_picture_record(job.clip, job.video);
    } catch (const std::exception& e) {
      // A media tool ended by a stop from outside fails like a broken file.
      if (!material_failure(e) || (options.cancel && options.cancel->load())) throw;
      record = unreadable_record(job.clip, job.video, media::one_line_failure(e.what(), job.video));
    }
    save_or_note(cache_dir, job.clip, record);
    return record;
  };
  const ClipTask task = [&](const ClipJob& job, const ClipReport& report) {
    const media::DecoderThreads share(decoder_threads.at(job.clip));
    try {
      return analyse(job, report);
    } catch (const std::system_error& e) {
      // A full disk is no fault of the clip: the stage stops for the folder.
      intake::stop_if_unwritable(out, e);
      throw;
    }
  };
  const PoolResult ran = run_clips(queue, task, progress, {workers, log, options.progress, options.cancel});
  raise_stop(ran, options);
  for (const auto& [wav, reason] : probes.unreadable()) log(unreadable_wav_note(wav, reason));
  return summarise(ran, plan.skipped, options, stage_start, log);
}

}  // namespace tavel::analysis
