/*
 * Shared start-up and messaging for the host's command-line programs. startHostProgram sets the
 * locale, binds the message catalogue and installs a Poppler diagnostic hook. The report functions
 * write "PROGRAM: MESSAGE" to standard error. The option messages rebuild the offending option
 * from getopt's globals right after getopt_long returns. format prints into a std::string, and
 * readWholeFile loads a whole file into a byte vector with spare capacity.
 */
#include "host_program.h"

#include <fstream>

#include <Error.h>

#include <getopt.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "vexilcsp/common.h"
#include "vexilcsp/version.h"

namespace {

// Poppler reports repaired syntax and the like as it reads; the programs
// say themselves what failed, so these are only of use when debugging.
void popplerDiagnostic(ErrorCategory, Goffset position, const char* message)
{
    // A negative position is printed without a byte offset.
    if (!isDebugMode()) return;
    if (position >= 0)
        std::fprintf(stderr, "Poppler: %s (byte %lld)\n", message, static_cast<long long>(position));
    else
        std::fprintf(stderr, "Poppler: %s\n", message);
}

}  // namespace

void startHostProgram()
{
    // Only character type and messages follow the environment; LC_NUMERIC stays "C", so numbers
    // printed with printf keep the C format.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    const std::string dir = findLocaleDir();
    // Without a locale directory, gettext keeps its default search path.
    if (!dir.empty()) {
        bindtextdomain(kHostTextDomain, dir.c_str());
        // Translations arrive as UTF-8 whatever the locale's own charset is.
        bind_textdomain_codeset(kHostTextDomain, "UTF-8");
    }
    setErrorCallback(popplerDiagnostic);
}

void printVersion(const char* program) { std::printf("%s (vexilcsp) %s\n", program, VEXILCSP_VERSION); }

void reportFailure(const char* program, const std::string& message)
{
    // Flushed first so that standard output already written appears before the error when both
    // streams share a terminal or file.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
}

int reportUsageError(const char* program, const std::string& message)
{
    reportFailure(program, message);
    std::fprintf(stderr, tr("Try '%s --help' for more information.\n"), program);
    return kStatusUsage;
}

namespace {

// A long option as written (without its value), else the short option.
std::string scannedOption(char** argv)
{
    // After getopt_long returns, optind points past the argument just scanned, so argv[optind - 1]
    // is that argument; "--size=9" gives "--size", while a short option such as -x is rebuilt from
    // optopt.
    const std::string argument = optind > 0 ? argv[optind - 1] : "";
    if (argument.compare(0, 2, "--") == 0) return argument.substr(0, argument.find('='));
    return std::string("-") + static_cast<char>(optopt);
}

}  // namespace

std::string unknownOptionMessage(char** argv)
{
    // A known long option without a value, given one, comes back with its code.
    const std::string argument = optind > 0 ? argv[optind - 1] : "";
    // For example, --help=yes has optopt 'h' and an '=', so it reads "option --help takes no
    // value"; --bogus has optopt 0 and reads "unknown option --bogus".
    if (optopt != 0 && argument.compare(0, 2, "--") == 0 && argument.find('=') != std::string::npos)
        return format(tr("option %s takes no value"), scannedOption(argv).c_str());
    return format(tr("unknown option %s"), scannedOption(argv).c_str());
}

std::string missingValueMessage(char** argv)
{
    return format(tr("option %s needs a value"), scannedOption(argv).c_str());
}

std::string format(const char* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    va_list again;
    va_copy(again, args);
    // The first pass only measures. va_copy keeps a second list because the first is spent. A zero
    // or negative length gives an empty string.
    const int n = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), pattern, again);
        text.assign(buffer.data(), static_cast<std::size_t>(n));
    }
    va_end(again);
    return text;
}

bool readWholeFile(const std::string& path, std::size_t room, std::vector<unsigned char>& bytes)
{
    // Opened at the end so that tellg gives the size without reading.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    bytes.clear();
    // Capacity is size plus room, so a caller appending up to room bytes causes no reallocation;
    // resize then gives the file's exact size.
    bytes.reserve(static_cast<std::size_t>(size) + room);
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes.data()), size));
}
