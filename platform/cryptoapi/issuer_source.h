// Issuers the stores lack, fetched from the certificate's AIA caIssuers
// addresses (RFC 5280 4.2.2.1): DER, PEM or PKCS#7 certs-only.
#pragma once

#include <openssl/x509.h>

#include <string>
#include <vector>

#include "vexilcsp/deleter.h"

namespace cryptoapi {

// The caIssuers URLs of the certificate, in its order.
std::vector<std::string> caIssuersUrls(X509* certificate);

// The certificates served at the certificate's caIssuers addresses; what an
// address served is kept for the process. Empty with the reason in why
// (every address and what went wrong) when none could be had.
std::vector<Owned<X509, X509_free>> fetchIssuers(X509* certificate, long timeoutMs, std::string& why);

}  // namespace cryptoapi
