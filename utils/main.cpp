// vexilcsp-tool: entry point and command dispatch.
#include <clocale>
#include <cstring>
#include <string>

#include "console_writer.h"
#include "pdfhost/loader.h"
#include "tool.h"
#include "tool_arguments.h"
#include "vexilcsp/common.h"
#include "win32/windows.h"

namespace {

// Returned only when no command word is given; every dispatched path returns its command's status,
// and an unknown word returns 0.
constexpr int kStatusUsage = 1;

int help()
{
    printUsage();
    return 0;
}

int reportInstall()
{
    sendInstallStats("INS");
    return 0;
}

int reportUpdate()
{
    sendInstallStats("UPD");
    return 0;
}

int reportRemove()
{
    sendInstallStats("DEL");
    return 0;
}

// Entries are matched in table order by exact, case-sensitive comparison, so both "--help" and
// "-h" reach help.
struct Command {
    const char* name;
    int (*run)();
};

constexpr Command kCommands[] = {
    {"show-certs", showCertificates},
    {"update-crl-cache", updateCrlCache},
    {"--help", help},
    {"-h", help},
    {"--install", reportInstall},
    {"--update", reportUpdate},
    {"--remove", reportRemove},
};

// Only argv[1] is examined; later arguments are ignored here. An unknown word prints a translated
// error to stderr, posts an install event with an empty type, and still returns 0.
int dispatch(const char* word)
{
    for (const auto& command : kCommands) {
        if (std::strcmp(word, command.name) == 0) return command.run();
    }
    consolePrintf(stderr, "%s.\n", tr("Unknown command"));
    sendInstallStats("");
    return 0;
}

}  // namespace

// Only two commands are listed; the help and install-event words are accepted by dispatch but not
// shown.
void printUsage()
{
    consolePrintf(stdout, "vexilcsp-tool %s\n\n", kProductVersion);
    consolePrintf(stdout, "%s:\n", tr("Usage"));
    consolePrintf(stdout, "vexilcsp-tool %s\n", "show-certs");
    consolePrintf(stdout, "vexilcsp-tool %s\n", "update-crl-cache");
}

bool ensurePluginAvailable()
{
    std::string error;
    if (getPlugin(error)) return true;
    dumpErrorMsg(tr("Vexil GOST cryptography plugin is not available"), error);
    return false;
}

int main(int argc, char** argv)
{
    // Translations need the locale; numbers stay in the "C" format.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");

    // Must come before the argc check, since it may replace argc and argv; its destructor flushes
    // console output when main returns.
    ToolArguments arguments(argc, argv);
    SetConsoleOutputCP(CP_UTF8);
    const std::string dir = findLocaleDir();
    // Translations are bound only when a locale directory is found.
    if (!dir.empty()) {
        bindtextdomain(kToolTextDomain, dir.c_str());
        bind_textdomain_codeset(kToolTextDomain, "UTF-8");
        textdomain(kToolTextDomain);
    }

    if (argc < 2) {
        printUsage();
        return kStatusUsage;
    }
    const int status = dispatch(argv[1]);
    // Runs after every dispatched command, but the usage path returns before reaching it.
    killPlugin();
    return status;
}
