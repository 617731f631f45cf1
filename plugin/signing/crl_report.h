#pragma once

#include <cstdint>

struct CrlRefreshCounters {
    std::int32_t allCertificates = 0;
    std::int32_t activeCertificates = 0;
    std::int32_t problemCertificates = 0;
    std::int32_t refreshedCrls = 0;
};

// The provider refreshes its revocation lists itself while it builds chains,
// so there is nothing to do here and every counter is zero.
CrlRefreshCounters refreshCrls();
