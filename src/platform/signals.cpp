/*
 * Keeps one process-wide shutdown flag, set until explicitly cleared.
 */
#include "platform/signals.h"

#include <csignal>

namespace {
volatile std::sig_atomic_t g_shutdown_signal = 0;

void on_shutdown_signal(int) { g_shutdown_signal = 1; }
}  // namespace

void install_shutdown_signals() {
  // Zeroed sa_flags omit SA_RESTART, so a blocked read returns EINTR.
  struct sigaction sa {};
  sa.sa_handler = on_shutdown_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Writing to a closed pipe then fails with EPIPE instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
}

bool shutdown_requested() { return g_shutdown_signal != 0; }

void request_shutdown() { g_shutdown_signal = 1; }

void clear_shutdown_request() { g_shutdown_signal = 0; }
