/*
 * Defines the shared settings; resetting assigns a fresh Settings, restoring member defaults.
 */
#include "platform/settings.h"

Settings g_settings;

void reset_settings() { g_settings = Settings{}; }
