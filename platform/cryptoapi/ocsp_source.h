// OCSP for the chain engine (RFC 6960): responses handed in by the caller,
// kept in memory, or asked of the responder a certificate names.
#pragma once

#include <openssl/x509.h>

#include <ctime>
#include <string>
#include <vector>

#include "cryptoapi/wincrypt.h"

namespace cryptoapi {

struct OcspVerdict {
    enum class Status { none, good, revoked };
    Status status = Status::none;  // none: no usable answer; try the CRLs
    std::vector<BYTE> response;    // the OCSPResponse DER that decided
    time_t nextUpdate = 0;         // 0 when the response gives none
    DWORD source = 0;              // CERT_TRUST_REVOCATION_* bit of where it came from
    std::string why;               // with none: what each responder answered, for the user
};

class OcspSource {
public:
    // given: the caller's responses (DER OCSPResponse); offline: those alone.
    OcspSource(const std::vector<std::vector<BYTE>>* given, bool offline, long timeoutMs);
    // The certificate's status at `at` by OCSP; issuer must be known.
    OcspVerdict check(X509* certificate, X509* issuer, time_t at) const;

private:
    const std::vector<std::vector<BYTE>>* given_;
    bool offline_;
    long timeoutMs_;
};

}  // namespace cryptoapi
