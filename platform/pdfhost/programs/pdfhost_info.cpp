// pdfhost-info: loads the signing plug-in as the viewer does and prints what
// it reports about the provider.
#include <clocale>
#include <cstdio>
#include <string>

#include "pdfhost/loader.h"
#include "vexilcsp/plugin.h"

int main()
{
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    std::string error;
    PluginHandle* handle = getPlugin(error);
    if (!handle) {
        std::fprintf(stderr, "pdfhost-info: no signing plug-in: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", handle->plugin->getCspInfo().c_str());
    killPlugin();
    return 0;
}
