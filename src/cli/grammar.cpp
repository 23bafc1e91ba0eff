/*
 * Builds the option tables for the subcommands as static data. Each group function fills a static
 * list on its first call and hands out a reference to it, and commands() copies the groups it
 * needs into one list per subcommand through join(). A group used by two subcommands is therefore
 * written once, and an edit to it reaches both. Entry order matters, because the help writer
 * prints the entries as they stand. Defaults named in the help texts are only words; the values
 * themselves are not set in these tables.
 */
#include "cli/grammar.hpp"

#include "tavel/timeline/exports.hpp"

namespace tavel::cli {

namespace {

using Group = std::vector<OptionSpec>;

// Joined into analyze, build and run, so an entry added here appears in all three. Entries are
// initialised by position: name, kind, metavar, help, hidden, choices, minimum, target. Moving or
// skipping a field shifts the ones after it.
const Group& path_options() {
  static const Group group = {
      {"--project",
       ValueKind::text,
       "FOLDER",
       "プロジェクトフォルダ。中を再帰的に見て素材・WAV・表を自分で探す（TAVEL_TOOLS/ は見ない）",
       false,
       {},
       {},
       &Options::project},
      {"--sheet",
       ValueKind::text,
       "FILE",
       "スクリプト表 xlsx。指定するとこの1枚だけを使う",
       false,
       {},
       {},
       &Options::sheet},
      {"--media",
       ValueKind::text,
       "FOLDER",
       "映像フォルダ。指定するとここだけを再帰的に見る",
       false,
       {},
       {},
       &Options::media},
      {"--audio",
       ValueKind::text,
       "FOLDER",
       "録音機 WAV のフォルダ。指定するとここだけを再帰的に見る",
       false,
       {},
       {},
       &Options::audio},
      {"--out",
       ValueKind::text,
       "FOLDER",
       "出力フォルダ（既定は プロジェクトフォルダ/TAVEL_TOOLS）",
       false,
       {},
       {},
       &Options::out},
      {"--fps",
       ValueKind::number,
       "FPS",
       "シーケンスのフレームレート（既定 23.976）",
       false,
       {},
       {},
       &Options::fps},
  };
  return group;
}

// Joined into analyze and run, not build. Choice entries leave the metavar empty because the help
// writer prints the choices instead, as in "--ltc {auto,off}". The two entries with hidden set to
// true still parse but need no help text.
const Group& analysis_options() {
  static const Group group = {
      {"--judge",
       ValueKind::choice,
       "",
       "イン点・アウト点の判定器。edge=端の動き量（既定）/ none=音だけ / "
       "api=開発時の比較用（フレームを外部に送る。使わない方針）/ "
       "fused=板の映像と拍子の音を合わせる（手持ち・暗所・人物の出入りに強い）",
       false,
       {"edge", "none", "api", "fused"},
       {},
       &Options::judge},
      {"--no-vision", ValueKind::flag, "", "", true, {}, {}, &Options::no_vision},
      {"--vision-model",
       ValueKind::text,
       "MODEL",
       "--judge api のモデル（既定 claude-sonnet-5）",
       false,
       {},
       {},
       &Options::vision_model},
      {"--force", ValueKind::flag, "", "cache があっても解析し直す", false, {}, {}, &Options::force},
      {"--workers",
       ValueKind::integer,
       "N",
       "同時に解析するクリップ数（既定は使えるプロセッサ数。空きメモリが少なければ減らす）",
       false,
       {},
       {},
       &Options::workers},
      {"--sync-trust",
       ValueKind::choice,
       "",
       "TC とカメラ音声の波形が確かに食い違うときに置く位置。waveform=波形に合わせる（既定）/ tc=TC "
       "のまま（どちらでもフラグと注記は付く）",
       false,
       {"waveform", "tc"},
       {},
       &Options::sync_trust},
      {"--ltc",
       ValueKind::choice,
       "",
       "カメラ音声に LTC（音のタイムコード）があれば読む。auto=TC の無いクリップの TC に使う（既定）/ "
       "off=読まない",
       false,
       {"auto", "off"},
       {},
       &Options::ltc},
      {"--bench-without-sync-check",
       ValueKind::flag,
       "",
       "",
       true,
       {},
       {},
       &Options::bench_without_sync_check},
  };
  return group;
}

// Only a lone analysis can be shared out: its build must wait for every shard.
const Group& shard_options() {
  // With N = 4 the four processes take 0/4, 1/4, 2/4 and 3/4.
  static const Group group = {
      {"--shard",
       ValueKind::shard,
       "K/N",
       "N 個のプロセス（クラスタのジョブ配列など）で解析を分けるときの、このプロセスの分担 K（0 から "
       "N-1）。クリップはファイルサイズで釣り合うように分けられ、どのマシンでも同じ分け方になる。"
       "全シャードの後で build を実行する",
       false,
       {},
       {},
       &Options::shard},
  };
  return group;
}

// Joined into build and run. The 0 in the seventh place of --gap is its minimum, so 0 is accepted
// and -1 refused; {} there means no lower bound. Three entries take their choices from the
// timeline module's own lists, so a name added there is listed here without an edit, but the help
// prose has to be changed by hand.
const Group& build_options() {
  static const Group group = {
      // A negative gap would lay cuts over each other on the timeline; refuse it here.
      {"--gap",
       ValueKind::integer,
       "FRAMES",
       "カット間の空きフレーム数（既定 500）",
       false,
       {},
       0,
       &Options::gap},
      {"--per-cut",
       ValueKind::flag,
       "",
       "カット別のシーケンスも同じ XML に追加する",
       false,
       {},
       {},
       &Options::per_cut},
      {"--name",
       ValueKind::text,
       "NAME",
       "一本化シーケンスの名前（既定はプロジェクトフォルダ名）。XML "
       "のファイル名はプロジェクトフォルダ名のまま",
       false,
       {},
       {},
       &Options::name},
      {"--format",
       ValueKind::formats,
       "FORMATS",
       "書き出すタイムラインの形式。カンマ区切りで組み合わせ可: xmeml=Premiere Pro 用 FCP7 XML（既定）/ "
       "fcpxml=Final Cut Pro・DaVinci Resolve 用 FCPXML / ale=Avid Media Composer 用 ALE。"
       "ファイル名はプロジェクトフォルダ名 + .xml / .fcpxml / .ale",
       false,
       {},
       {},
       &Options::format},
      {"--fcpxml-version",
       ValueKind::choice,
       "",
       "FCPXML の版（既定 1.10。1.10 を読めない古い DaVinci Resolve には 1.9、Final Cut Pro "
       "10.6.6 以降には 1.11 も可）",
       false,
       {timeline::FCPXML_VERSIONS.begin(), timeline::FCPXML_VERSIONS.end()},
       {},
       &Options::fcpxml_version},
      {"--recorder-tracks",
       ValueKind::choice,
       "",
       "録音機 WAV のどのトラックを置くか（既定 mix=先頭の 2 トラックを A3/A4 に / "
       "all=音のあるトラックをすべて A3 から 1 トラックずつ、iXML のトラック名付き）",
       false,
       {timeline::RECORDER_TRACKS_NAMES.begin(), timeline::RECORDER_TRACKS_NAMES.end()},
       {},
       &Options::recorder_tracks},
      {"--multicam",
       ValueKind::choice,
       "",
       "複数のカメラで撮ったテイク（A/B カメラ）。auto=同じテイクのカメラを表と TC・音で組み、1 つのテイクのアングルにする（既定）/ "
       "off=カメラのクリップごとに 1 テイク（これまでの並び）",
       false,
       {timeline::MULTICAM_MODES.begin(), timeline::MULTICAM_MODES.end()},
       {},
       &Options::multicam},
  };
  return group;
}

// Takes pointers because an initializer_list cannot hold references. Entries are copied in
// argument order and duplicates are kept, so groups joined together must not share an option name.
Group join(std::initializer_list<const Group*> groups) {
  Group all;
  for (const Group* group : groups) all.insert(all.end(), group->begin(), group->end());
  return all;
}

}  // namespace

// Left out of the commands' own lists; the help writer adds its line separately. The fields not
// given keep their defaults, which makes the target a null member pointer: nothing may be stored
// through it.
const OptionSpec& help_option() {
  static const OptionSpec help{"--help", ValueKind::flag, "", "show this help message and exit"};
  return help;
}

// run joins the analysis and build groups but not the shard group. init takes its folder as a
// positional and none of the path options. selftest is unlisted and so has an empty help text.
const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {"analyze", "クリップごとにイン/アウトと同期を求めて TAVEL_TOOLS/cache に保存する", true,
       join({&path_options(), &analysis_options(), &shard_options()}), std::nullopt},
      {"build", "TAVEL_TOOLS/cache と表から XML とレポートを作る（解析しない）", true,
       join({&path_options(), &build_options()}), std::nullopt},
      {"init",
       "プロジェクトフォルダ（rushes/ audio/ sheet/）とスクリプト表テンプレートを用意する",
       true,
       {{"--from-app", ValueKind::flag, "", "", true, {}, {}, &Options::from_app}},
       PositionalSpec{"project_dir", "作るプロジェクトフォルダ", &Options::project_dir}},
      {"selftest",
       "",
       false,
       {{"--notify", ValueKind::flag, "", "", true, {}, {}, &Options::notify}},
       std::nullopt},
      {"run", "analyze → build を続けて実行する", true,
       join({&path_options(), &analysis_options(), &build_options()}), std::nullopt},
  };
  return table;
}

}  // namespace tavel::cli
