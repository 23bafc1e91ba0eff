/*
 * Passes the command line's stages on to the analysis, timeline, intake and self-test modules.
 * Only the analysis is more than a plain call: it runs under a live progress line and a Ctrl-C
 * guard, and a cancelled run leaves as Interrupted.
 */
#include "cli/stages.hpp"

#include "cli/interrupt.hpp"
#include "cli/progress_line.hpp"
#include "tavel/analysis/analyze.hpp"
#include "tavel/app/selftest.hpp"
#include "tavel/intake/init.hpp"
#include "tavel/timeline/build.hpp"
#include "tavel/util/errors.hpp"

namespace tavel::cli::stages {

void analyze(const intake::Sources& sources, const std::filesystem::path& out, double fps,
             const std::string& judge, const std::string& vision_model, bool force,
             std::optional<int> workers, const Log& log, const std::string& sync_trust, bool sync_check,
             const std::optional<analysis::Shard>& shard, const std::string& ltc) {
  // The line and the guard are declared before the options, which hold callbacks and a pointer
  // into them. Locals are destroyed in reverse order, so both outlive the options.
  ProgressLine line;
  const InterruptGuard interrupt;
  analysis::AnalyzeOptions options;
  options.judge_name = judge;
  options.vision_model = vision_model;
  options.force = force;
  options.workers = workers;
  options.sync_trust = sync_trust;
  options.sync_check = sync_check;
  options.shard = shard;
  options.ltc = ltc;
  options.log = line.wrap(log);
  options.progress = line.callback();
  options.cancel = &interrupt.flag();
  try {
    analysis::analyze(sources, out, fps, options);
  } catch (const analysis::AnalyzeCancelled&) {
    // This message goes to the plain log, not the wrapped one, so the progress line has to be
    // cleared by hand first.
    line.clear();
    log("analyze: 中断しました（完了したクリップの cache は保存済み）");
    throw Interrupted();
  }
  line.clear();
  // Ctrl-C after the last clip: the stage is complete, but the user asked to stop.
  if (interrupt.flag()) throw Interrupted();
}

void build(const intake::Sources& sources, const std::filesystem::path& out,
           const std::filesystem::path& xml_path, double fps, const std::string& sequence_name, int gap,
           bool per_cut, const Log& log, const timeline::Exports& exports) {
  timeline::build(sources, out, xml_path, fps, sequence_name, gap, per_cut, log, exports);
}

void init_project(const std::string& project_dir, bool from_app, const Log& log) {
  intake::init_project(project_dir, log, from_app);
}

int selftest(bool notify) { return app::selftest::main(notify); }

}  // namespace tavel::cli::stages
