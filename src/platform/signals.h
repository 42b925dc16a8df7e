// SIGHUP and SIGTERM only set a flag; the key wait (and long loops at
// their Esc check) run the orderly shutdown when they see it.
#pragma once

void install_shutdown_signals();
bool shutdown_requested();
void clear_shutdown_request();  // tests
