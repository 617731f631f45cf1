// Trust check, signature creation and verification.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cryptoapi/wincrypt.h"
#include "pdfhost/certificate_info.h"

class GooString;

// Builds the signer's chain with revocation checking and judges it with the
// base policy. On false, *error (when not null) holds the reason.
bool checkCertificateChain(PCCERT_CONTEXT certificate, std::string* error);

// The calling thread's last Windows error as text with its code; "" for 0.
std::string lastErrorText();

// The signing core: a detached CAdES signature of data (type 2: CAdES-BES,
// 3: X Long Type 1 with tspUrl), or null with the reason in *error.
std::unique_ptr<GooString> createCadesSignature(SignatureType type, const char* certId,
                                                const std::vector<unsigned char>& data, const wchar_t* tspUrl,
                                                std::string* error);

// Whether signature is a valid detached CAdES signature of the type over data.
bool verifyCadesSignature(SignatureType type, const std::vector<unsigned char>& signature,
                          const std::vector<unsigned char>& data);

// Lengths reach the CAdES library as 32-bit counts.
inline bool fitsIn32Bits(std::size_t size) { return size <= 0xFFFFFFFFu; }
