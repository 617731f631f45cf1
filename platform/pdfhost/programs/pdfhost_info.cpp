// pdfhost-info: loads the signing plug-in as the viewer does and prints what
// it reports about the provider.
#include <getopt.h>

#include <cstdio>
#include <string>

#include "host_program.h"
#include "pdfhost/loader.h"
#include "vexilcsp/plugin.h"

namespace {

constexpr const char* kProgram = "pdfhost-info";

const option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

void printUsage()
{
    std::fputs(tr("Usage: pdfhost-info [OPTION]\n"
                  "Load the signing plug-in as the viewer does and print the provider it reports.\n"
                  "\n"
                  "  -h, --help     show this help, then exit\n"
                  "  -V, --version  show the version, then exit\n"
                  "\n"
                  "Exit status: 0 loaded, 1 no plug-in, 2 wrong command line.\n"),
               stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    startHostProgram();
    // With getopt's own message silenced, an unknown option is reported once, by
    // unknownOptionMessage, with exit status 2.
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "hV", kOptions, nullptr)) != -1;) {
        switch (c) {
        case 'h': printUsage(); return kStatusOk;
        case 'V': printVersion(kProgram); return kStatusOk;
        default: return reportUsageError(kProgram, unknownOptionMessage(argv));
        }
    }
    // The program takes no operands: the first leftover argument is named and refused with status
    // 2.
    if (optind < argc) return reportUsageError(kProgram, format(tr("unexpected operand \"%s\""), argv[optind]));

    std::string error;
    // getPlugin returns null and fills error when no plug-in loads, which becomes exit status 1.
    PluginHandle* handle = getPlugin(error);
    if (!handle) {
        reportFailure(kProgram, format(tr("no signing plug-in: %s"), error.c_str()));
        return kStatusFailure;
    }
    // The provider text is printed as the plug-in gives it, then the plug-in is unloaded before
    // exit status 0.
    std::printf("%s\n", handle->plugin->getCspInfo().c_str());
    killPlugin();
    return kStatusOk;
}
