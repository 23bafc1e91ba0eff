// The stages the command line drives, in one place. Each function forwards
// to the stage's own module.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavel/analysis/shard.hpp"
#include "tavel/analysis/sound/ltc.hpp"
#include "tavel/analysis/sync_record.hpp"
#include "tavel/intake/scan.hpp"
#include "tavel/timeline/exports.hpp"
#include "tavel/util/log.hpp"

namespace tavel::cli::stages {

// The judge and vision model used when the command line names none.
inline constexpr std::string_view DEFAULT_JUDGE = "edge";
inline constexpr std::string_view DEFAULT_MODEL = "claude-sonnet-5";

// Per-clip analysis into out/cache. `sync_trust` is one of the analysis'
// SYNC_TRUSTS; `sync_check` false skips checking the sync by the camera sound;
// with `shard`, only that shard's clips are analysed; `ltc` is LTC_AUTO or
// LTC_OFF.
void analyze(const intake::Sources& sources, const std::filesystem::path& out, double fps,
             const std::string& judge, const std::string& vision_model, bool force,
             std::optional<int> workers, const Log& log,
             const std::string& sync_trust = std::string(analysis::DEFAULT_SYNC_TRUST),
             bool sync_check = true, const std::optional<analysis::Shard>& shard = std::nullopt,
             const std::string& ltc = std::string(analysis::LTC_AUTO));

// Timeline, title bands and reports from the cache.
void build(const intake::Sources& sources, const std::filesystem::path& out,
           const std::filesystem::path& xml_path, double fps, const std::string& sequence_name, int gap,
           bool per_cut, const Log& log, const timeline::Exports& exports = {});

// A new project folder with the script sheet template.
void init_project(const std::string& project_dir, bool from_app, const Log& log);

// The self-test; returns its exit status.
int selftest(bool notify);

}  // namespace tavel::cli::stages
