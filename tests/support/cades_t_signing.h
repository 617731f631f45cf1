// CAdES-T straight from the CAdES library, without the plug-in's own checks
// (which refuse, for example, a signer whose certificate has expired).
#pragma once

#include <string>
#include <vector>

#include "cades/cades.h"

namespace testsupport {

// A detached CAdES-T by the certificate (GOST 2012-256 digest) over data;
// empty on failure.
inline std::vector<unsigned char> signCadesT(PCCERT_CONTEXT certificate, const std::string& tsaUrl,
                                             const std::vector<unsigned char>& data)
{
    const std::wstring url(tsaUrl.begin(), tsaUrl.end());
    CRYPT_SIGN_MESSAGE_PARA signPara {};
    signPara.cbSize = CRYPT_SIGN_MESSAGE_PARA_MANDATORY_SIZE;
    signPara.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    signPara.pSigningCert = certificate;
    signPara.HashAlgorithm.pszObjId = const_cast<char*>("1.2.643.7.1.1.2.2");
    signPara.cMsgCert = 1;
    signPara.rgpMsgCert = &certificate;
    CADES_SERVICE_CONNECTION_PARA tsp {CADES_SERVICE_CONNECTION_PARA_SIZE, url.c_str(), nullptr};
    CADES_SIGN_PARA cades {};
    cades.dwSize = CADES_SIGN_PARA_SIZE;
    cades.dwCadesType = CADES_T;
    cades.pTspConnectionPara = &tsp;
    CADES_SIGN_MESSAGE_PARA para {CADES_SIGN_MESSAGE_PARA_SIZE, &signPara, &cades};
    const BYTE* pieces[] = {data.data()};
    DWORD lengths[] = {static_cast<DWORD>(data.size())};
    CRYPT_DATA_BLOB* blob = nullptr;
    if (!CadesSignMessage(&para, TRUE, 1, pieces, lengths, &blob)) return {};
    std::vector<unsigned char> signature(blob->pbData, blob->pbData + blob->cbData);
    CadesFreeBlob(blob);
    return signature;
}

}  // namespace testsupport
