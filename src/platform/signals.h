// SIGHUP and SIGTERM only set a flag; the key wait (and long loops at
// their Esc check) run the orderly shutdown when they see it.
#pragma once

void install_shutdown_signals();
bool shutdown_requested();
// Asks for the orderly shutdown as SIGHUP does (the terminal went away).
void request_shutdown();
void clear_shutdown_request();  // tests
