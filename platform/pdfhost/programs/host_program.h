// What the host's programs share: start-up (locale, messages, Poppler's
// diagnostics), the usage and version texts, and the exit statuses.
#pragma once

#include <libintl.h>

#include <stdexcept>
#include <string>
#include <vector>

inline constexpr const char* kHostTextDomain = "pdfhost";

// Exit statuses common to the host programs.
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusFailure = 1;
inline constexpr int kStatusUsage = 2;

inline const char* tr(const char* msgid) { return dgettext(kHostTextDomain, msgid); }

// A command line that cannot be run; main prints it with a hint to --help.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sets the locale from the environment, binds the host's text domain and
// routes Poppler's diagnostics to standard error in debug mode only.
void startHostProgram();

// "NAME (vexilcsp) VERSION" on standard output.
void printVersion(const char* program);

// "PROGRAM: MESSAGE" and the hint to --help on standard error; returns kStatusUsage.
int reportUsageError(const char* program, const std::string& message);

// "PROGRAM: MESSAGE" on standard error.
void reportFailure(const char* program, const std::string& message);

// The messages for getopt_long's '?' and ':' results, naming the option
// just scanned in argv.
std::string unknownOptionMessage(char** argv);
std::string missingValueMessage(char** argv);

// The whole file in one buffer of its exact size, with `room` more bytes
// reserved after it; false (errno set) when it cannot be read.
bool readWholeFile(const std::string& path, std::size_t room, std::vector<unsigned char>& bytes);

// printf-style formatting of a translated message.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
