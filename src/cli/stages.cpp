#include "cli/stages.hpp"

#include "tavel/intake/init.hpp"
#include "tavel/timeline/build.hpp"
#include "tavel/util/errors.hpp"

namespace tavel::cli::stages {

namespace {

[[noreturn]] void not_available(std::string_view stage) {
  throw StopError(std::string(stage) + " is not available in this build yet");
}

}  // namespace

void analyze(const intake::Sources&, const std::filesystem::path&, double, const std::string&,
             const std::string&, bool, int, const Log&) {
  not_available("analyze");
}

void build(const intake::Sources& sources, const std::filesystem::path& out, const std::filesystem::path& xml_path,
           double fps, const std::string& sequence_name, int gap, bool per_cut, const Log& log) {
  timeline::build(sources, out, xml_path, fps, sequence_name, gap, per_cut, log);
}

void init_project(const std::string& project_dir, bool from_app, const Log& log) {
  intake::init_project(project_dir, log, from_app);
}

int selftest(bool) { not_available("selftest"); }

}  // namespace tavel::cli::stages
