// Shared by the tool's commands.
#pragma once

#include <libintl.h>

#include <string>

#include "vexilcsp/version.h"

inline constexpr const char* kToolTextDomain = "vexil-gost-utils";
inline constexpr const char* kProductVersion = VEXILCSP_VERSION;

inline const char* tr(const char* msgid) { return dgettext(kToolTextDomain, msgid); }

void printUsage();
// Loads the plug-in for a command; false (after printing why) when there is none.
bool ensurePluginAvailable();

int showCertificates();
int updateCrlCache();

// True when DADODIZOZ_AVOVEDA is defined: no installation event is sent.
bool isOffline();
// Posts the installation event of the given type ("INS", "UPD", "DEL" or "").
void sendInstallStats(const std::string& type);
