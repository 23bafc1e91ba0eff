#include "cli/args.hpp"

#include "tavel/version.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tavel::cli {
namespace {

using Args = std::vector<std::string>;

// Unwraps a result that should be options. It reports with ADD_FAILURE because the fatal ASSERT
// macros need a function returning void; after a failure it hands back default options, so the
// caller carries on and its own comparison fails too.
Options parsed(const Args& args) {
  const ParseResult result = parse(args);
  if (const auto* error = std::get_if<UsageError>(&result)) ADD_FAILURE() << render(*error);
  if (std::holds_alternative<Help>(result)) ADD_FAILURE() << "unexpected help";
  return std::holds_alternative<Options>(result) ? std::get<Options>(result) : Options{};
}

// The starting point for an expected result: a fresh Options with only the command filled in,
// which each accepted row then changes.
Options defaults(const std::string& command) {
  Options options;
  options.command = command;
  return options;
}

// One accepted command line. The callback states only the differences from the defaults, and since
// whole Options values are compared, an option that also disturbs an unrelated field makes its row
// fail.
struct Accepted {
  Args args;
  std::function<void(Options&)> expect;  // applied to the command's defaults
};

TEST(Grammar, AcceptedCommandLines) {
  // The rows cover the spelling rules: a value may follow as its own argument or after "=", a
  // unique prefix stands for the full option, and a repeated option keeps its last value, so /p
  // followed by /q gives /q.
  const std::vector<Accepted> cases = {
      {{"run"}, [](Options&) {}},
      {{"run", "--project", "/p"}, [](Options& o) { o.project = "/p"; }},
      {{"run", "--project=/p"}, [](Options& o) { o.project = "/p"; }},
      {{"run", "--proj", "/p"}, [](Options& o) { o.project = "/p"; }},
      {{"run", "--proj=/p"}, [](Options& o) { o.project = "/p"; }},
      {{"run", "--project", "/p", "--project", "/q"}, [](Options& o) { o.project = "/q"; }},
      {{"run", "--sheet", "s.xlsx", "--media", "m", "--audio", "a", "--out", "o"},
       [](Options& o) {
         o.sheet = "s.xlsx";
         o.media = "m";
         o.audio = "a";
         o.out = "o";
       }},
      {{"run", "--fps", "25", "--workers", "2", "--gap", "0"},
       [](Options& o) {
         // A gap of 0 is the lowest accepted value; the refused list below shows -5 being turned
         // down.
         o.fps = 25;
         o.workers = 2;
         o.gap = 0;
       }},
      {{"run", "--fps=+29.97", "--workers= 8 "},
       [](Options& o) {
         // Number parsing tolerates a leading plus sign and surrounding spaces: "+29.97" becomes
         // 29.97 and " 8 " becomes 8.
         o.fps = 29.97;
         o.workers = 8;
       }},
      // A negative number is a value, not an option; the rate check refuses it later.
      {{"build", "--fps", "-5"}, [](Options& o) { o.fps = -5; }},
      {{"analyze", "--judge", "none", "--vision-model", "m", "--force"},
       [](Options& o) {
         o.judge = "none";
         o.vision_model = "m";
         o.force = true;
       }},
      {{"analyze", "--sync-trust", "tc", "--bench-without-sync-check"},
       [](Options& o) {
         o.sync_trust = "tc";
         o.bench_without_sync_check = true;
       }},
      {{"run", "--ltc", "off"}, [](Options& o) { o.ltc = "off"; }},
      {{"analyze", "--no-vision", "--judge", "api"},
       [](Options& o) {
         // Both settings are stored as given; parsing does not resolve the conflict. That happens
         // in judge_for, where --no-vision wins.
         o.no_vision = true;
         o.judge = "api";
       }},
      {{"analyze", "--no"}, [](Options& o) { o.no_vision = true; }},
      {{"build", "--per-cut", "--name", "Day 1", "--gap", "12"},
       [](Options& o) {
         o.per_cut = true;
         o.name = "Day 1";
         o.gap = 12;
       }},
      {{"build", "--name", ""}, [](Options& o) { o.name = ""; }},
      {{"build", "--name=-x"}, [](Options& o) { o.name = "-x"; }},
      {{"build", "--name="}, [](Options& o) { o.name = ""; }},
      {{"init", "/x/New"}, [](Options& o) { o.project_dir = "/x/New"; }},
      {{"init", "--from-app", "New"},
       [](Options& o) {
         // The flag takes no value, so the argument after it is read as the project folder.
         o.project_dir = "New";
         o.from_app = true;
       }},
      {{"init", "New", "--from"},
       [](Options& o) {
         // Options may also come after the positional argument, and "--from" is enough to reach
         // --from-app.
         o.project_dir = "New";
         o.from_app = true;
       }},
      {{"init", "--", "-odd"}, [](Options& o) { o.project_dir = "-odd"; }},
      {{"selftest"}, [](Options&) {}},
      {{"selftest", "--notify"}, [](Options& o) { o.notify = true; }},
      {{"build", "--format", "xmeml,ale", "--fcpxml-version", "1.9"},
       [](Options& o) {
         // The list is checked while parsing but kept as the raw text. Splitting and ordering it
         // is left to exports_for.
         o.format = "xmeml,ale";
         o.fcpxml_version = "1.9";
       }},
      {{"run", "--format=fcpxml"}, [](Options& o) { o.format = "fcpxml"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The first argument of every accepted row is the command name, so it selects the defaults as
    // well.
    Options expected = defaults(c.args.front());
    c.expect(expected);
    EXPECT_EQ(parsed(c.args), expected);
  }
}

TEST(Grammar, DefaultsAreTheDocumentedOnes) {
  const Options o = parsed({"run"});
  EXPECT_EQ(o.fps, 23.976);
  EXPECT_EQ(o.workers, std::nullopt);  // the analysis chooses from the machine
  EXPECT_EQ(o.gap, 500);
  EXPECT_FALSE(o.project || o.sheet || o.media || o.audio || o.out || o.judge || o.vision_model || o.name);
  EXPECT_FALSE(o.force || o.per_cut || o.no_vision);
}

// One refused command line with the text it must produce.
struct Refused {
  Args args;
  std::string usage_start;  // the usage line of the level that refused
  std::string error;        // the whole error line
};

TEST(Grammar, UsageErrors) {
  const std::string top = "usage: orvane-tavel cli [-h] {analyze,build,init,run} ...";
  const std::string run = "usage: orvane-tavel cli run [-h] [--project FOLDER]";
  const std::string init = "usage: orvane-tavel cli init [-h] project_dir";
  const std::vector<Refused> cases = {
      {{},
       top,
       "orvane-tavel cli: error: the following arguments are required: command (analyze, build, init, run)"},
      {{"bogus"},
       top,
       "orvane-tavel cli: error: argument command: invalid choice: 'bogus' (choose from 'analyze', 'build', "
       "'init', 'selftest', 'run')"},
      {{"Run"},
       top,
       "orvane-tavel cli: error: argument command: invalid choice: 'Run' (choose from 'analyze', "
       "'build', 'init', 'selftest', 'run')"},
      {{"--project", "x", "run"}, top, "orvane-tavel cli: error: unrecognized arguments: --project"},
      {{"run", "--bogus"}, run, "orvane-tavel cli run: error: unrecognized arguments: --bogus"},
      {{"run", "-x"}, run, "orvane-tavel cli run: error: unrecognized arguments: -x"},
      {{"run", "extra"}, run, "orvane-tavel cli run: error: unrecognized arguments: extra"},
      {{"run", "--p", "x"},
       run,
       "orvane-tavel cli run: error: ambiguous option: --p could match --project, --per-cut"},
      {{"run", "--f"},
       run,
       "orvane-tavel cli run: error: ambiguous option: --f could match --fps, --force, --format, "
       "--fcpxml-version"},
      {{"run", "--format", "premiere"},
       run,
       "orvane-tavel cli run: error: argument --format: expected a comma-separated list of 'xmeml', "
       "'fcpxml', 'ale', not 'premiere'"},
      {{"build", "--format", ""},
       "usage: orvane-tavel cli build [-h]",
       "orvane-tavel cli build: error: argument --format: expected a comma-separated list of 'xmeml', "
       "'fcpxml', 'ale', not ''"},
      {{"build", "--fcpxml-version", "1.8"},
       "usage: orvane-tavel cli build [-h]",
       "orvane-tavel cli build: error: argument --fcpxml-version: invalid choice: '1.8' (choose from '1.9', "
       "'1.10', '1.11')"},
      {{"analyze", "--format", "ale"},
       "usage: orvane-tavel cli analyze [-h]",
       "orvane-tavel cli analyze: error: unrecognized arguments: --format"},
      {{"run", "--n=x"},
       run,
       "orvane-tavel cli run: error: ambiguous option: --n could match --no-vision, --name"},
      {{"run", "--workers", "x"},
       run,
       "orvane-tavel cli run: error: argument --workers: invalid integer value: 'x'"},
      {{"run", "--workers", "2.5"},
       run,
       "orvane-tavel cli run: error: argument --workers: invalid integer value: '2.5'"},
      {{"run", "--workers", "99999999999"},
       run,
       "orvane-tavel cli run: error: argument --workers: invalid integer value: '99999999999'"},
      {{"run", "--gap", "ten"},
       run,
       "orvane-tavel cli run: error: argument --gap: invalid integer value: 'ten'"},
      {{"run", "--gap", "-5"},
       run,
       "orvane-tavel cli run: error: argument --gap: must be 0 or more, not '-5'"},
      {{"run", "--fps", "fast"},
       run,
       "orvane-tavel cli run: error: argument --fps: invalid number value: 'fast'"},
      {{"run", "--fps", "24fps"},
       run,
       "orvane-tavel cli run: error: argument --fps: invalid number value: '24fps'"},
      {{"run", "--fps="}, run, "orvane-tavel cli run: error: argument --fps: invalid number value: ''"},
      {{"run", "--judge", "vision"},
       run,
       "orvane-tavel cli run: error: argument --judge: invalid choice: 'vision' (choose from 'edge', 'none', "
       "'api', 'fused')"},
      {{"run", "--project"}, run, "orvane-tavel cli run: error: argument --project: expected one argument"},
      {{"run", "--project", "--force"},
       run,
       "orvane-tavel cli run: error: argument --project: expected one argument"},
      {{"run", "--force=yes"},
       run,
       "orvane-tavel cli run: error: argument --force: ignored explicit argument 'yes'"},
      {{"analyze", "--gap", "3"},
       "usage: orvane-tavel cli analyze [-h]",
       "orvane-tavel cli analyze: error: unrecognized arguments: --gap"},
      {{"build", "--judge", "edge"},
       "usage: orvane-tavel cli build [-h]",
       "orvane-tavel cli build: error: unrecognized arguments: --judge"},
      {{"build", "--no-vision"},
       "usage: orvane-tavel cli build [-h]",
       "orvane-tavel cli build: error: unrecognized arguments: --no-vision"},
      {{"init"}, init, "orvane-tavel cli init: error: the following arguments are required: project_dir"},
      {{"init", "--from-app"},
       init,
       "orvane-tavel cli init: error: the following arguments are required: project_dir"},
      {{"init", "a", "b"}, init, "orvane-tavel cli init: error: unrecognized arguments: b"},
      {{"selftest", "--project", "x"},
       "usage: orvane-tavel cli selftest [-h]",
       "orvane-tavel cli selftest: error: unrecognized arguments: --project"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParseResult result = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<UsageError>(result));
    const std::string text = render(std::get<UsageError>(result));
    // Exactly two lines: the usage line, then the error line.
    const auto first_break = text.find('\n');
    ASSERT_NE(first_break, std::string::npos);
    EXPECT_TRUE(text.starts_with(c.usage_start)) << text;
    EXPECT_EQ(text.substr(first_break + 1), c.error + "\n");
  }
}

// Unwraps a result that should be help. On any other kind it records a failure and returns an
// empty text, so a caller that only checks that something is absent still fails.
std::string help_of(const Args& args) {
  const ParseResult result = parse(args);
  if (!std::holds_alternative<Help>(result)) {
    ADD_FAILURE() << "no help for " << ::testing::PrintToString(args);
    return {};
  }
  return std::get<Help>(result).text;
}

// Adjacent literals are joined by the compiler, so a line of output ends only at a written \n and
// not where the source breaks. The usage and the command list both leave out selftest.
const std::string TOP_HELP =
    "usage: orvane-tavel cli [-h] {analyze,build,init,run} ...\n"
    "\n"
    "positional arguments:\n"
    "  {analyze,build,init,run}\n"
    "    analyze             クリップごとにイン/アウトと同期を求めて TAVEL_TOOLS/cache に保存する\n"
    "    build               TAVEL_TOOLS/cache と表から XML とレポートを作る（解析しない）\n"
    "    init                プロジェクトフォルダ（rushes/ audio/ "
    "sheet/）とスクリプト表テンプレートを用意する\n"
    "    run                 analyze → build を続けて実行する\n"
    "\n"
    "options:\n"
    "  -h, --help            show this help message and exit\n";

const std::string RUN_HELP =
    "usage: orvane-tavel cli run [-h] [--project FOLDER] [--sheet FILE] [--media FOLDER] [--audio FOLDER] "
    "[--out FOLDER] [--fps FPS] [--judge {edge,none,api,fused}] [--vision-model MODEL] [--force] [--workers "
    "N] "
    "[--sync-trust {waveform,tc}] [--ltc {auto,off}] [--gap FRAMES] [--per-cut] [--name NAME] [--format FORMATS] "
    "[--fcpxml-version {1.9,1.10,1.11}] [--recorder-tracks {mix,all}] [--multicam {auto,off}]\n"
    "\n"
    "analyze → build を続けて実行する\n"
    "\n"
    "options:\n"
    "  -h, --help            show this help message and exit\n"
    "  --project FOLDER      "
    "プロジェクトフォルダ。中を再帰的に見て素材・WAV・表を自分で探す（TAVEL_TOOLS/ は見ない）\n"
    "  --sheet FILE          スクリプト表 xlsx。指定するとこの1枚だけを使う\n"
    "  --media FOLDER        映像フォルダ。指定するとここだけを再帰的に見る\n"
    "  --audio FOLDER        録音機 WAV のフォルダ。指定するとここだけを再帰的に見る\n"
    "  --out FOLDER          出力フォルダ（既定は プロジェクトフォルダ/TAVEL_TOOLS）\n"
    "  --fps FPS             シーケンスのフレームレート（既定 23.976）\n"
    "  --judge {edge,none,api,fused}\n"
    "                        イン点・アウト点の判定器。edge=端の動き量（既定）/ none=音だけ / "
    "api=開発時の比較用（フレームを外部に送る。使わない方針）/ "
    "fused=板の映像と拍子の音を合わせる（手持ち・暗所・人物の出入りに強い）\n"
    "  --vision-model MODEL  --judge api のモデル（既定 claude-sonnet-5）\n"
    "  --force               cache があっても解析し直す\n"
    "  --workers N           同時に解析するクリップ数（既定は使えるプロセッサ数。空きメモリが少なければ減らす）\n"
    "  --sync-trust {waveform,tc}\n"
    "                        TC "
    "とカメラ音声の波形が確かに食い違うときに置く位置。waveform=波形に合わせる（既定）/ "
    "tc=TC のまま（どちらでもフラグと注記は付く）\n"
    "  --ltc {auto,off}      カメラ音声に LTC（音のタイムコード）があれば読む。auto=TC "
    "の無いクリップの TC に使う（既定）/ off=読まない\n"
    "  --gap FRAMES          カット間の空きフレーム数（既定 500）\n"
    "  --per-cut             カット別のシーケンスも同じ XML に追加する\n"
    "  --name NAME           "
    "一本化シーケンスの名前（既定はプロジェクトフォルダ名）。XML "
    "のファイル名はプロジェクトフォルダ名のまま\n"
    "  --format FORMATS      書き出すタイムラインの形式。カンマ区切りで組み合わせ可: xmeml=Premiere Pro 用 "
    "FCP7 XML（既定）/ fcpxml=Final Cut Pro・DaVinci Resolve 用 FCPXML / ale=Avid Media Composer 用 "
    "ALE。ファイル名はプロジェクトフォルダ名 + .xml / .fcpxml / .ale\n"
    "  --fcpxml-version {1.9,1.10,1.11}\n"
    "                        FCPXML の版（既定 1.10。1.10 を読めない古い DaVinci Resolve には 1.9、Final Cut "
    "Pro 10.6.6 以降には 1.11 も可）\n"
    "  --recorder-tracks {mix,all}\n"
    "                        録音機 WAV のどのトラックを置くか（既定 mix=先頭の 2 トラックを A3/A4 に / "
    "all=音のあるトラックをすべて A3 から 1 トラックずつ、iXML のトラック名付き）\n"
    "  --multicam {auto,off}\n"
    "                        複数のカメラで撮ったテイク（A/B カメラ）。auto=同じテイクのカメラを表と TC・音で組み、"
    "1 つのテイクのアングルにする（既定）/ off=カメラのクリップごとに 1 テイク（これまでの並び）\n";

TEST(Grammar, TopLevelHelpListsTheFourCommandsOnly) {
  // Help has its unique prefixes too, and the unknown command after --help is never looked at.
  for (const Args& args : {Args{"-h"}, Args{"--help"}, Args{"--he"}, Args{"--help", "bogus"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(help_of(args), TOP_HELP);
  }
}

TEST(Grammar, RunHelpShowsEveryVisibleOptionInOrder) { EXPECT_EQ(help_of({"run", "--help"}), RUN_HELP); }

// Absence has two causes here. --gap is missing from the analyze page because analyze does not
// take it, while --no-vision and --bench-without-sync-check are accepted but deliberately not
// listed. The searches cover the usage line as well as the option list.
TEST(Grammar, SubcommandHelpLeavesHiddenOptionsOut) {
  const std::string analyze = help_of({"analyze", "-h"});
  EXPECT_NE(analyze.find("--judge {edge,none,api,fused}"), std::string::npos);
  EXPECT_EQ(analyze.find("--gap"), std::string::npos);
  EXPECT_EQ(analyze.find("--no-vision"), std::string::npos);
  EXPECT_NE(analyze.find("--sync-trust {waveform,tc}"), std::string::npos);
  EXPECT_EQ(analyze.find("--bench-without-sync-check"), std::string::npos);

  const std::string build = help_of({"build", "-h"});
  EXPECT_NE(build.find("--name NAME"), std::string::npos);
  EXPECT_EQ(build.find("--judge"), std::string::npos);

  const std::string init = help_of({"init", "-h"});
  // The newline right after project_dir is part of the check: a hidden option leaking into the
  // usage line would break the match.
  EXPECT_TRUE(init.starts_with("usage: orvane-tavel cli init [-h] project_dir\n")) << init;
  EXPECT_NE(init.find("  project_dir           作るプロジェクトフォルダ\n"), std::string::npos) << init;
  EXPECT_EQ(init.find("--from-app"), std::string::npos);

  const std::string selftest = help_of({"selftest", "-h"});
  EXPECT_TRUE(selftest.starts_with("usage: orvane-tavel cli selftest [-h]\n")) << selftest;
  EXPECT_EQ(selftest.find("--notify"), std::string::npos);
}

// Arguments are handled from left to right, and the first help request or error settles the
// result. In the first line the bad worker count comes after -h and is never judged; in the last
// one it comes first and wins.
TEST(Grammar, HelpWinsOverWhatFollowsIt) {
  EXPECT_EQ(help_of({"run", "-h", "--workers", "x"}), RUN_HELP);
  EXPECT_EQ(help_of({"run", "--project", "/p", "--h"}), RUN_HELP);
  // ... but not over an error met before it.
  EXPECT_TRUE(std::holds_alternative<UsageError>(parse({"run", "--workers", "x", "-h"})));
}

// Follows options through to the values a run works with. Each function receives the parsed
// options and a fallback, which is used when the option was not given.
TEST(Grammar, OptionsChooseJudgeModelAndSequenceName) {
  struct Case {
    Args args;
    std::string judge, model, sequence;
  };
  // --no-vision gives "none" on either side of --judge api, so the order of the two does not
  // matter. An empty model or sequence name is accepted by the parser but treated here like one
  // that was not given, which brings back the fallback.
  const std::vector<Case> cases = {
      {{"run"}, "edge", "default-model", "Shoot"},
      {{"run", "--judge", "api"}, "api", "default-model", "Shoot"},
      {{"run", "--no-vision", "--judge", "api"}, "none", "default-model", "Shoot"},
      {{"run", "--judge", "api", "--no-vision"}, "none", "default-model", "Shoot"},
      {{"run", "--vision-model", "m2"}, "edge", "m2", "Shoot"},
      {{"run", "--vision-model", ""}, "edge", "default-model", "Shoot"},
      {{"run", "--name", "Day 1"}, "edge", "default-model", "Day 1"},
      {{"run", "--name", ""}, "edge", "default-model", "Shoot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Options options = parsed(c.args);
    EXPECT_EQ(judge_for(options, "edge"), c.judge);
    EXPECT_EQ(model_for(options, "default-model"), c.model);
    EXPECT_EQ(sequence_name_for(options, "Shoot"), c.sequence);
  }
}

TEST(Grammar, FormatsChooseTheTimelineFiles) {
  struct Case {
    Args args;
    std::string formats;
    std::string version;
  };
  const std::vector<Case> cases = {
      {{"build"}, "xmeml", "1.10"},
      {{"build", "--format", "ale,xmeml"}, "xmeml,ale", "1.10"},
      {{"run", "--format", "fcpxml", "--fcpxml-version", "1.9"}, "fcpxml", "1.9"},
      {{"build", "--format", "fcpxml", "--fcpxml-version", "1.11"}, "fcpxml", "1.11"},
      {{"build", "--format", " ale , fcpxml,ale"}, "fcpxml,ale", "1.10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto exports = exports_for(parsed(c.args));
    EXPECT_EQ(timeline::formats_text(exports.formats), c.formats);
    EXPECT_EQ(exports.fcpxml_version, c.version);
    EXPECT_EQ(exports.recorder_tracks, timeline::RecorderTracks::mix);
  }
  EXPECT_EQ(exports_for(parsed({"build", "--recorder-tracks", "all"})).recorder_tracks,
            timeline::RecorderTracks::all);
  EXPECT_EQ(exports_for(parsed({"run", "--recorder-tracks", "mix"})).recorder_tracks,
            timeline::RecorderTracks::mix);
  EXPECT_TRUE(std::holds_alternative<UsageError>(parse({"build", "--recorder-tracks", "some"})));
  // Takes shot by several cameras are joined unless `--multicam off` says not to.
  EXPECT_TRUE(exports_for(parsed({"build"})).multicam);
  EXPECT_TRUE(exports_for(parsed({"run", "--multicam", "auto"})).multicam);
  EXPECT_FALSE(exports_for(parsed({"build", "--multicam", "off"})).multicam);
  EXPECT_TRUE(std::holds_alternative<UsageError>(parse({"build", "--multicam", "on"})));
}

// Compares two separately defined constants, so raising the version in one place and not the other
// fails here.
TEST(Version, MatchesTheProjectVersion) { EXPECT_EQ(VERSION, TAVEL_PROJECT_VERSION); }

}  // namespace
}  // namespace tavel::cli
