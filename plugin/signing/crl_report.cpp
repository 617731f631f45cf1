// The revocation-list refresh report.
#include "signing/crl_report.h"

#include "frame/crypto_pro_plugin.h"
#include "frame/messages.h"
#include "vexilcsp/common.h"

CrlRefreshCounters refreshCrls() { return {}; }

// Each report line is a translated label with its value, printed through dump.
void CryptoProPlugin::updateCrlCache() const noexcept
{
    const CrlRefreshCounters counters = refreshCrls();
    // formatBraces fills the two "{}" with the active count and then the total, so with the
    // current counters the line reads "0/0".
    const std::string certificates =
        formatBraces("{}/{}", static_cast<int>(counters.activeCertificates), static_cast<int>(counters.allCertificates));
    dump("", tr("Active certificates/all certificates"), certificates.c_str());
    dump("", tr("CRLs refreshed"), static_cast<int>(counters.refreshedCrls));
    dump("", tr("Certificates with a problem"), static_cast<int>(counters.problemCertificates));
}
