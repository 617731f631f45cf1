// "show-certs" and "update-crl-cache".
#include <cstdio>

#include "pdfhost/loader.h"
#include "tool.h"
#include "vexilcsp/common.h"
#include "vexilcsp/plugin.h"

namespace {

// Exit status of both commands when ensurePluginAvailable fails.
constexpr int kStatusNoPlugin = 6;

}  // namespace

// Prints one block per certificate from the plug-in, with the nickname under the label SHA1, and
// the name and e-mail only when present. An empty list is reported on stderr, but 0 is still
// returned.
int showCertificates()
{
    if (!ensurePluginAvailable()) return kStatusNoPlugin;
    const auto certificates = getPlugin()->plugin->getCertificates(false);
    if (certificates.empty()) std::fprintf(stderr, "%s.\n", tr("No certificates found"));
    for (const auto& certificate : certificates) {
        const auto& subject = certificate->getSubjectInfo();
        const auto validity = certificate->getValidity();
        dump("- ", "SHA1", certificate->getNickName().c_str());
        dump("  ", tr("Serial number"), certificate->getSerialNumber().c_str());
        if (!subject.commonName.empty()) dump("  ", tr("Subject name"), subject.commonName.c_str());
        if (!subject.email.empty()) dump("  ", tr("Subject e-mail"), subject.email.c_str());
        dump("  ", tr("Validity term"), termToStr(validity.notBefore, validity.notAfter).c_str());
        dump("  ", tr("Has GOST private key"), certificate->getHasPrivateKey());
    }
    return 0;
}

// Returns 0 whenever the plug-in is available; nothing from updateCrlCache is checked.
int updateCrlCache()
{
    if (!ensurePluginAvailable()) return kStatusNoPlugin;
    getPlugin()->plugin->updateCrlCache();
    return 0;
}
