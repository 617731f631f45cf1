#pragma once

#include <string>

// Reads the provider's version; false (outputs untouched) if any step fails.
bool queryCspVersion(int& major, int& minor, int& build);
// The gate createPlugin runs: assigns error ("" when the version will do).
bool checkCspVersion(std::string& error);
// "major.minor.build", or "" when the version cannot be read.
std::string cspVersionString();
