/*
 * Routes SIGINT to a handler for as long as a guard object lives. The constructor clears the flag,
 * then installs the handler and saves the former action; the destructor puts that action back.
 * Flag and saved action are shared by the whole process, so guards must not overlap.
 */
#include "cli/interrupt.hpp"

#include <signal.h>
#include <unistd.h>

#include "tavel/media/process.hpp"

namespace tavel::cli {
namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

struct sigaction g_old_int;

extern "C" void on_interrupt(int) {
  if (g_interrupted.exchange(true)) {
    // Second request: the user does not want to wait for the clips under way.
    media::terminate_all();
    ::_exit(INTERRUPTED_STATUS);
  }
  media::terminate_all();
}

}  // namespace

InterruptGuard::InterruptGuard() {
  g_interrupted = false;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // SA_RESTART resumes interrupted system calls where it can, so the stage learns of Ctrl-C from
  // the flag.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &g_old_int);
}

InterruptGuard::~InterruptGuard() { ::sigaction(SIGINT, &g_old_int, nullptr); }

const std::atomic<bool>& InterruptGuard::flag() const { return g_interrupted; }

}  // namespace tavel::cli
