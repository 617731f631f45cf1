// Shared by the CryptoAPI and CAdES stand-ins (never by the system's code).
#pragma once

#include <string>

// Loads OpenSSL's GOST engine once per process and makes it the default for
// its algorithms. False when the engine cannot be had; later calls retry
// nothing and give the same answer.
bool ensureGostEngine();

// The OpenSSL error queue as one line, then cleared, so that one failure
// never leaks into the next call.
std::string takeOpenSslErrors();
