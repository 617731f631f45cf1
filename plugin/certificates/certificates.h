// Access to the personal certificate store and certificate descriptions.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "cryptoapi/wincrypt.h"
#include "pdfhost/certificate_info.h"

// The certificate whose SHA-1 thumbprint is the first 40 characters of certId
// (either letter case), or null. The caller releases it with
// CertFreeCertificateContext; it stays valid after the store is closed.
PCCERT_CONTEXT findCertificate(const char* certId);

// The digest OID paired with the certificate's GOST key algorithm, or null
// for any other key. The text lives as long as the program.
const char* certificateHashOid(PCCERT_CONTEXT certificate);

// Whether the certificate carries a key-provider link (the container named
// by the link is not opened).
bool hasPrivateKeyLink(PCCERT_CONTEXT certificate);

// A new description of the certificate; the context is only read.
std::unique_ptr<pdfhost::X509CertificateInfo> describeCertificate(PCCERT_CONTEXT certificate);

// A subject (or issuer) name attribute as UTF-8, "" when absent.
std::string readNameAttribute(PCCERT_CONTEXT certificate, const char* oid, bool issuer);
std::string thumbprintHex(PCCERT_CONTEXT certificate);
std::string serialNumberHex(PCCERT_CONTEXT certificate);
// The certificate's UTC calendar time read as local standard time.
time_t fileTimeToTime(const FILETIME& fileTime);
