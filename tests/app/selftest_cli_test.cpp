/*
 * Runs the command-line program as a child process with `cli selftest` and a shell script standing
 * in for ffmpeg, then checks both its exit status and the JSON it prints. The licence text the
 * script prints decides the expected status: 0 for the Lesser GPL, 1 for the plain GPL.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "support/testing.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using tavel::testing::TempDir;

namespace {

constexpr const char* LGPL_STATEMENT =
    "ffmpeg is free software; you can redistribute it and/or modify\n"
    "it under the terms of the GNU Lesser General Public License as published by\n"
    "the Free Software Foundation; either version 2.1 of the License, or\n";
constexpr const char* GPL_STATEMENT =
    "ffmpeg is free software; you can redistribute it and/or modify\n"
    "it under the terms of the GNU General Public License as published by\n"
    "the Free Software Foundation; either version 2 of the License, or\n";

// The command line's hidden subcommand prints the same report and exits with its status.
TEST(SelftestCli, PrintsReportAndStatus) {
  TempDir dir;
  for (const auto& [statement, expected] : {std::pair{LGPL_STATEMENT, 0}, std::pair{GPL_STATEMENT, 1}}) {
    const fs::path ffmpeg = dir / "ffmpeg";
    tavel::testing::write_file(ffmpeg, std::string("#!/bin/sh\ncat <<'END'\n") + statement + "END\n");
    ::chmod(ffmpeg.c_str(), 0755);
    tavel::media::RunOptions options;
    // The temp directory comes first so that a PATH lookup of ffmpeg finds the script; /usr/bin
    // and /bin stay because the script itself needs cat.
    options.env = {{"PATH", dir.path().string() + ":/usr/bin:/bin"}};
    const auto run = tavel::testing::run_binary({"cli", "selftest"}, options);
    EXPECT_EQ(run.exit_status, expected) << run.err;
    const ordered_json report = ordered_json::parse(run.out);
    EXPECT_EQ(fs::path(report.at("ffmpeg").at("path").get<std::string>()), dir / "ffmpeg");
    EXPECT_EQ(report.at("frozen"), false);
    EXPECT_EQ(report.at("notify").at("authorization_status"), "not-bundled");
  }
}

}  // namespace
