/*
 * Runs real child processes through run() and checks what comes back: exit status, captured
 * output, callbacks, and the exceptions thrown when nothing could be started. A test fills a
 * RunOptions, passes an argument vector, often a small shell script, and blocks until run()
 * returns or throws. running_children() and terminate_all() reach across threads, so the tests
 * that expect a count of zero rely on no other child being alive at that moment.
 */
#include "tavel/media/process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/testing.hpp"

namespace tavel::media {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The script is a single argument that the shell parses, so redirections, pipes and $$ (the
// shell's own process id) work in it.
std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

// The directory iterator holds a descriptor of its own while it counts, so the result is one too
// high. Comparing two counts cancels that out.
std::size_t open_fd_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(Run, ReportsExitStatusAndCapturesBothStreams) {
  const auto r = run(sh("echo out; echo err >&2; exit 3"));
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(run({"true"}).exit_status, 0);  // found on PATH
}

// The shell sends signal 9 to itself, so it dies without an exit code of its own and the status
// becomes 128 + 9 = 137.
TEST(Run, KilledChildReports128PlusSignal) { EXPECT_EQ(run(sh("kill -9 $$")).exit_status, 128 + 9); }

TEST(Run, DrainsLargeOutputOnBothStreamsWithoutStalling) {
  // 3 MB on stderr before any stdout: reading one stream to its end first
  // would leave the child blocked on the other's full pipe forever.
  const auto r =
      run(sh("head -c 3000000 /dev/zero >&2; head -c 20000000 /dev/zero; head -c 1000 /dev/zero >&2"));
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out.size(), 20000000u);
  // 3,000,000 bytes from before the stdout block plus 1,000 from after it.
  EXPECT_EQ(r.err.size(), 3001000u);
}

TEST(Run, StreamsStdoutToACallbackInsteadOfCapturing) {
  std::size_t total = 0, calls = 0;
  RunOptions options;
  options.on_stdout = [&](std::string_view chunk) {
    total += chunk.size();
    ++calls;
  };
  const auto r = run(sh("head -c 5000000 /dev/zero"), options);
  EXPECT_EQ(total, 5000000u);
  // More than one call shows that the data is handed over in pieces. Where the pieces break is
  // left open, so only their total size is compared.
  EXPECT_GT(calls, 1u);
  EXPECT_TRUE(r.out.empty());
}

TEST(Run, FurtherOutputsArriveOnTheirOwnDescriptors) {
  // Large outputs written out of step: draining one pipe to its end first
  // would leave the child blocked on another's full pipe.
  std::string three, four;
  RunOptions options;
  options.on_more_outputs = {[&](std::string_view chunk) { three.append(chunk); },
                             [&](std::string_view chunk) { four.append(chunk); }};
  // The first callback belongs to descriptor 3 and the second to 4, yet the script fills 4 first,
  // then 3, then 4 again. If descriptor 5 is closed, ls fails and the && skips the echo, which
  // keeps stderr empty.
  const auto r = run(sh("head -c 2000000 /dev/zero | tr '\\0' a >&4; head -c 3000000 /dev/zero | tr '\\0' b >&3; "
                        "echo out; ls /proc/$$/fd/5 2>/dev/null && echo leaked >&2; printf c >&4"),
                     options);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "");  // descriptors beyond the further outputs stay closed
  EXPECT_EQ(three, std::string(3000000, 'b'));
  EXPECT_EQ(four, std::string(2000000, 'a') + "c");
}

TEST(Run, DeliversStderrLinesAsTheyComeAndKeepsTheWhole) {
  std::vector<std::string> lines;
  RunOptions options;
  options.on_stderr_line = [&](std::string_view line) { lines.emplace_back(line); };
  const auto r = run(sh("printf 'one\\ntwo\\r\\n\\nlast' >&2"), options);
  // Both "\n" and "\r\n" are cut from the delivered lines, an empty line still counts, and the
  // unfinished last one is delivered too. The captured text keeps each byte.
  EXPECT_THAT(lines, ::testing::ElementsAre("one", "two", "", "last"));
  EXPECT_EQ(r.err, "one\ntwo\r\n\nlast");
}

TEST(Run, FeedsStdinWhileDrainingOutput) {
  std::string input(8'000'000, '\0');
  // 7 and 256 share no factor, so the pattern runs through all 256 byte values, zero and newline
  // included, before it repeats.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7);
  RunOptions options;
  options.input = input;
  const auto r = run({"cat"}, options);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, input);  // 8 MB both ways: writing all before reading would stall
}

TEST(Run, InputIgnoredByTheChildDoesNotKillUs) {
  RunOptions options;
  options.input = std::string(4'000'000, 'x');
  EXPECT_EQ(run({"true"}, options).exit_status, 0);  // never reads
  // Reads a part and leaves: later writes meet a pipe without a reader, which
  // would raise SIGPIPE and end this whole program.
  for (int i = 0; i < 100; ++i) {
    // 70,000 bytes is more than the usual 65,536 of a Linux pipe, so we are still writing when the
    // child leaves. The exact moment varies, hence the repeats.
    const auto r = run({"head", "-c", "70000"}, options);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out.size(), 70000u);
  }
}

// cat ends only at end of input, so a stdin left open or inherited from the test program could
// make this hang.
TEST(Run, StdinIsEmptyWithoutInput) {
  const auto r = run({"cat"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
}

TEST(Run, TimeLimitTerminatesThenKills) {
  RunOptions options;
  options.timeout = 200ms;
  auto r = run({"sleep", "30"}, options);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_status, 128 + 15);

  // A child that ignores SIGTERM gets SIGKILL after the grace period, even
  // while a grandchild it left behind still holds the pipes open.
  options.kill_grace = 200ms;
  const auto start = std::chrono::steady_clock::now();
  // An ignored signal stays ignored in the programs a shell starts. SIGTERM comes at about 200 ms
  // and SIGKILL at about 400 ms, while sleep could hold the pipes for 3 s. The 2.5 s bound fails
  // if run() waits for them to close.
  r = run(sh("trap '' TERM; sleep 3; echo late"), options);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_status, 128 + 9);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

TEST(Run, FastChildIsNotMarkedTimedOut) {
  RunOptions options;
  options.timeout = 10s;
  const auto r = run(sh("echo hi"), options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "hi\n");
}

TEST(Run, MissingOrUnrunnableProgramIsToolNotFound) {
  testing::TempDir dir;
  testing::write_file(dir / "not-executable", "#!/bin/sh\n");
  const std::string cases[] = {"tavel-no-such-tool", (dir / "absent").string(),
                               (dir / "not-executable").string()};
  for (const auto& program : cases) {
    SCOPED_TRACE(program);
    try {
      run({program, "-version"});
      ADD_FAILURE() << "started";
    } catch (const ToolNotFound& e) {
      EXPECT_THAT(e.what(), HasSubstr(program));
    }
  }
  // The loop above already fails if either of these programs starts, so only the system's reason
  // in the message is checked here.
  try {
    run({"tavel-no-such-tool"});
  } catch (const ToolNotFound& e) {
    EXPECT_THAT(e.what(), HasSubstr("No such file or directory"));
  }
  try {
    run({(dir / "not-executable").string()});
  } catch (const ToolNotFound& e) {
    EXPECT_THAT(e.what(), HasSubstr("Permission denied"));
  }
}

TEST(Run, EnvironmentOverridesUnsetsAndPathLookup) {
  testing::TempDir dir;
  testing::write_file(dir / "tavel-fake-tool", "#!/bin/sh\necho \"fake $FOO\"\n");
  std::filesystem::permissions(dir / "tavel-fake-tool", std::filesystem::perms::owner_all);

  ::setenv("TAVEL_PROCESS_TEST_VAR", "inherited", 1);
  RunOptions options;
  options.env = {{"FOO", "bar"}, {"HOME", "/elsewhere"}};
  options.unset_env = {"TAVEL_PROCESS_TEST_VAR"};
  // ${VAR-unset} without a colon prints "unset" only if the variable doesn't exist. One that was
  // merely emptied would print nothing and fail the check.
  auto r = run(sh("echo \"$FOO|$HOME|${TAVEL_PROCESS_TEST_VAR-unset}\""), options);
  EXPECT_EQ(r.out, "bar|/elsewhere|unset\n");
  // A run without options still sees the variable, so the removal applied to that one child and
  // not to our own environment.
  EXPECT_EQ(run(sh("echo \"$TAVEL_PROCESS_TEST_VAR\"")).out, "inherited\n");

  // The child's PATH decides where a bare name is found.
  options.env = {{"PATH", dir.path().string() + ":/usr/bin:/bin"}, {"FOO", "x"}};
  options.unset_env.clear();
  r = run({"tavel-fake-tool"}, options);
  EXPECT_EQ(r.out, "fake x\n");
  EXPECT_THROW(run({"tavel-fake-tool"}), ToolNotFound);

  // An empty PATH entry does not mean the working folder.
  options.env = {{"PATH", ":/usr/bin:/bin"}};
  options.cwd = dir.path();
  // The tool does lie in the child's working folder, so reading the empty entry as "here" would
  // find it.
  EXPECT_THROW(run({"tavel-fake-tool"}, options), ToolNotFound);
}

TEST(Run, WorkingFolder) {
  testing::TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  // The temporary path may contain symbolic links, so the expected side is resolved first.
  EXPECT_EQ(run({"pwd"}, options).out, std::filesystem::canonical(dir.path()).string() + "\n");

  options.cwd = dir / "missing";
  try {
    run({"pwd"}, options);
    ADD_FAILURE() << "started";
  } catch (const ToolNotFound&) {
    ADD_FAILURE() << "a missing folder is not a missing tool";
  } catch (const std::system_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("missing"));
  }
}

TEST(Run, ChildSeesNoneOfOurDescriptors) {
  const int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Descriptors 0 to 2 are open in the child anyway, so a lower number would prove nothing.
  ASSERT_GE(leaky, 3);
  const auto fds_before = open_fd_count();
  const auto r =
      run(sh("ls /proc/$$/fd/" + std::to_string(leaky) + " 2>/dev/null && echo leaked || echo clean"));
  EXPECT_EQ(r.out, "clean\n");
  ::close(leaky);
  for (int i = 0; i < 20; ++i) run({"true"});
  // The earlier count included leaky, which is closed by now, so one less is expected. A single
  // descriptor kept by any of the 21 runs would show.
  EXPECT_EQ(open_fd_count(), fds_before - 1);  // and run() keeps none of its own
}

TEST(Run, ThrowingCallbackKillsAndCollectsTheChild) {
  RunOptions options;
  options.on_stdout = [](std::string_view) { throw std::runtime_error("stop reading"); };
  const auto start = std::chrono::steady_clock::now();
  // exec turns the shell into sleep, so there is just one process to kill and no grandchild left
  // over.
  EXPECT_THROW(run(sh("echo first; exec sleep 30"), options), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(running_children(), 0u);
}

TEST(Run, ManyThreadsAtOnce) {
  constexpr int THREADS = 8;
  std::vector<std::string> outputs(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t, &outputs] {
      for (int i = 0; i < 5; ++i) {
        RunOptions options;
        // Length and letter both depend on the thread: thread 3 sends 200,003 times 'd'. Output
        // that reached the wrong caller would differ in both.
        options.input = std::string(200'000 + t, static_cast<char>('a' + t));
        outputs[t] = run({"cat"}, options).out;
        // Leaving early keeps the wrong output in this thread's own slot, where the check after
        // the joins reports it.
        if (outputs[t] != *options.input) return;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < THREADS; ++t)
    EXPECT_EQ(outputs[t], std::string(200'000 + t, static_cast<char>('a' + t)));
  EXPECT_EQ(running_children(), 0u);
}

TEST(TerminateAll, StopsEveryRunningChild) {
  std::vector<ProcessResult> results(3);
  std::vector<std::thread> threads;
  for (auto& result : results) threads.emplace_back([&result] { result = run({"sleep", "30"}); });
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  // The children start on other threads, so this waits up to 10 s for all three to be counted
  // before they are stopped.
  while (running_children() < results.size() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(running_children(), results.size());
  terminate_all();
  for (auto& th : threads) th.join();
  for (const auto& result : results) {
    EXPECT_EQ(result.exit_status, 128 + 15);
    // A time limit also ends in 128 + 15, so this flag is what tells the two apart.
    EXPECT_FALSE(result.timed_out);
  }
  EXPECT_EQ(running_children(), 0u);
}

}  // namespace
}  // namespace tavel::media
