// The build stage on 100, 1,000 and 5,000 takes from a synthetic cache: no
// media is decoded, so the time is the build's own (sheet reading, cache
// checks, title measuring, band images, XML and reports). Reports the wall
// and CPU time per take (CPU of the whole process, all threads) and the share
// of the wall time spent drawing and writing the band images; a linear build
// keeps the time per take flat across the three sizes.
//
//   build/bench/build/build_bench [--benchmark_repetitions=5]

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "build_fixtures.hpp"
#include "tavel/intake/match.hpp"
#include "tavel/timeline/build.hpp"
#include "tavel/timeline/exports.hpp"
#include "tavel/timeline/titles.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavel;

constexpr int TAKES_PER_CUT = 10;
constexpr int WAVS = 20;

struct Project {
  fs::path root;
  intake::Sources sources;
  std::vector<std::vector<std::string>> titles;
};

void touch(const fs::path& path, std::size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

Project make_project(int takes) {
  Project p;
  p.root = fs::temp_directory_path() /
           ("tavel-build-bench-" + std::to_string(::getpid()) + "-" + std::to_string(takes));
  fs::remove_all(p.root);
  const timing::Rate rate = timing::from_fps(23.976);
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < takes; ++i) {
    const std::string key = "A" + std::to_string(100 + i / 100) + "C" + std::to_string(1000 + i);
    const int cut = i / TAKES_PER_CUT + 1;
    const int take = i % TAKES_PER_CUT + 1;
    const std::string wav = "T" + std::to_string(100 + i % WAVS);
    rows.push_back({key, "C" + std::to_string(cut), std::to_string(take), take % 3 == 0 ? "OK" : "NG", wav,
                    "トランクを閉める動作、長めの行 " + std::to_string(i), i % 2 ? "短い行" : ""});
    touch(p.root / "rushes" / (key + "_0921.mov"), 64);
  }
  for (int w = 0; w < WAVS; ++w) touch(p.root / "audio" / ("T" + std::to_string(100 + w) + ".WAV"), 64);
  timeline::fixtures::write_sheet(
      p.root / "sheet/shoot.xlsx",
      {"クリップ名", "カット", "テイク", "判定", "音声ファイル", "メモ1_内容", "メモ2_違い"}, rows);
  p.sources = intake::scan(p.root);
  const fs::path cache = p.root / "TAVEL_TOOLS/cache";
  for (int i = 0; i < takes; ++i) {
    const auto& row = rows[static_cast<std::size_t>(i)];
    const auto video = timeline::fixtures::video(p.root / "rushes" / (row[0] + "_0921.mov"), 2400);
    const auto wav = timeline::fixtures::wav(p.root / "audio" / (row[4] + ".WAV"), 2, 3600LL * 48000);
    const auto record =
        analysis::make(row[0], "edge:0.565:1:1", rate.fps(), video, wav, timeline::fixtures::slate(48, 1200),
                       {"tc", 100, "TC"}, {}, {}, "2026-09-21T14:03:12+09:00", 1.0);
    analysis::save(cache, row[0], record);
    std::vector<std::string> title{row[1] + " " + row[2] + " " + row[3], row[5]};
    if (!row[6].empty()) title.push_back(row[6]);
    p.titles.push_back(title);
  }
  return p;
}

// One project per size, made on first use and removed at exit.
std::map<int, Project>& projects() {
  static std::map<int, Project> made;
  return made;
}

const Project& project(int takes) {
  auto& made = projects();
  if (const auto it = made.find(takes); it != made.end()) return it->second;
  return made.emplace(takes, make_project(takes)).first->second;
}

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_build(benchmark::State& state) {
  const int takes = static_cast<int>(state.range(0));
  const Project& p = project(takes);
  const fs::path out = p.root / "TAVEL_TOOLS";
  const fs::path font = timeline::find_font();
  double build_s = 0.0;
  double build_cpu_s = 0.0;
  double band_s = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = process_cpu_seconds();
    timeline::build(p.sources, out, out / "Bench.xml", 23.976, "Bench", timeline::DEFAULT_GAP, false,
                    [](std::string_view) {});
    build_cpu_s += process_cpu_seconds() - cpu0;
    const auto t1 = std::chrono::steady_clock::now();
    // The same bands again, alone: their share of the build.
    for (std::size_t i = 0; i < p.titles.size(); ++i) {
      timeline::render_band(p.titles[i], out / "bench-bands" / ("band_" + std::to_string(i) + ".png"), font);
    }
    const auto t2 = std::chrono::steady_clock::now();
    const double b = std::chrono::duration<double>(t1 - t0).count();
    build_s += b;
    band_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(b);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["ms_per_take"] = benchmark::Counter(build_s * 1000.0 / takes / runs);
  state.counters["cpu_ms_per_take"] = benchmark::Counter(build_cpu_s * 1000.0 / takes / runs);
  state.counters["band_share"] = benchmark::Counter(band_s / build_s);
}
BENCHMARK(BM_build)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The timeline files alone, side by side on one laid-out timeline of 1,000
// takes: the xmeml by itself, then all three formats (xmeml, FCPXML, ALE),
// alternating in every iteration so both meet the same machine. The goal:
// all three cost at most 1.5 × the xmeml alone (`ratio`).
void BM_exports(benchmark::State& state) {
  const int takes = static_cast<int>(state.range(0));
  std::vector<timeline::Result> results;
  for (int i = 0; i < takes; ++i) {
    const std::string key = "A" + std::to_string(100 + i / 100) + "C" + std::to_string(1000 + i);
    const int take = i % TAKES_PER_CUT + 1;
    auto result = timeline::fixtures::usable(
        timeline::fixtures::row({{"クリップ名", key},
                                 {"カット", "C" + std::to_string(i / TAKES_PER_CUT + 1)},
                                 {"テイク", std::to_string(take)},
                                 {"判定", take % 3 == 0 ? "OK" : "NG"},
                                 {"メモ1_内容", "トランクを閉める動作、長めの行 " + std::to_string(i)}},
                                i + 2),
        timeline::fixtures::video("/shoot/rushes/" + key + "_0921.mov", 2400),
        timeline::fixtures::slate(48, 1200),
        timeline::fixtures::wav("/shoot/audio/T" + std::to_string(100 + i % WAVS) + ".WAV", 2,
                                3600LL * 48000),
        {"tc", 100, "TC"});
    results.push_back(timeline::fixtures::titled(std::move(result), {"C1 1 OK", "トランク"}, 400.0));
  }
  const auto timelines = timeline::lay_out(results, timing::from_fps(23.976), "Bench");
  const fs::path dir = fs::temp_directory_path() / ("tavel-exports-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const timeline::Exports xmeml_alone;
  const timeline::Exports all{*timeline::parse_formats("xmeml,fcpxml,ale"), "1.10"};
  // Wall time includes each file's flush to disk (one file against three),
  // which a busy disk can stretch at random; the CPU time is the writers' own.
  double alone_s = 0.0;
  double all_s = 0.0;
  double alone_cpu_s = 0.0;
  double all_cpu_s = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = process_cpu_seconds();
    timeline::write_exports(timelines, dir / "Bench.xml", "Bench", xmeml_alone);
    const auto t1 = std::chrono::steady_clock::now();
    const double c1 = process_cpu_seconds();
    timeline::write_exports(timelines, dir / "Bench.xml", "Bench", all);
    const auto t2 = std::chrono::steady_clock::now();
    const double c2 = process_cpu_seconds();
    alone_s += std::chrono::duration<double>(t1 - t0).count();
    all_s += std::chrono::duration<double>(t2 - t1).count();
    alone_cpu_s += c1 - c0;
    all_cpu_s += c2 - c1;
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
  }
  fs::remove_all(dir);
  const double runs = static_cast<double>(state.iterations());
  state.counters["xmeml_ms"] = benchmark::Counter(alone_s * 1000.0 / runs);
  state.counters["all_ms"] = benchmark::Counter(all_s * 1000.0 / runs);
  state.counters["ratio"] = benchmark::Counter(all_s / alone_s);
  state.counters["xmeml_cpu_ms"] = benchmark::Counter(alone_cpu_s * 1000.0 / runs);
  state.counters["all_cpu_ms"] = benchmark::Counter(all_cpu_s * 1000.0 / runs);
  state.counters["cpu_ratio"] = benchmark::Counter(all_cpu_s / alone_cpu_s);
}
BENCHMARK(BM_exports)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [takes, p] : projects()) fs::remove_all(p.root);
  return 0;
}
