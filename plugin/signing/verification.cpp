// Verification of detached CAdES signatures, reduced to yes or no.
#include <cstdio>

#include "cades/cades.h"
#include "frame/crypto_pro_plugin.h"
#include "signing/signing.h"
#include "vexilcsp/deleter.h"

// Maps the plugin's signature type onto the CAdES type and verifies the signature as detached over
// data. Returns true only when the call succeeds, the status is success and the result is
// released; every failure prints to stderr and yields false.
bool verifyCadesSignature(SignatureType type, const std::vector<unsigned char>& signature,
                          const std::vector<unsigned char>& data)
{
    if (signature.empty() || data.empty()) {
        std::fprintf(stderr, "Empty signature or data.\n");
        return false;
    }
    DWORD cadesType = 0;
    switch (static_cast<int>(type)) {
    case SignatureType::CAdES_BES: cadesType = CADES_BES; break;
    case SignatureType::CAdES_X_Long_Type_1: cadesType = CADES_X_LONG_TYPE_1; break;
    case SignatureType::CAdES_T: cadesType = CADES_T; break;
    default: std::fprintf(stderr, "Unknown signature type.\n"); return false;
    }
    // The CAdES call takes DWORD lengths, so sizes that the casts below would cut are refused
    // first.
    if (!fitsIn32Bits(signature.size()) || !fitsIn32Bits(data.size())) {
        std::fprintf(stderr, "Signature or data too large.\n");
        return false;
    }

    // Three parameter blocks, each stamped with its size: the message encoding, the CAdES type to
    // check for, and the block joining the two that the call receives.
    CRYPT_VERIFY_MESSAGE_PARA verifyPara {};
    verifyPara.cbSize = CRYPT_VERIFY_MESSAGE_PARA_MANDATORY_SIZE;
    verifyPara.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    CADES_VERIFICATION_PARA cadesPara {};
    cadesPara.dwSize = CADES_VERIFICATION_PARA_SIZE;
    cadesPara.dwCadesType = cadesType;
    CADES_VERIFY_MESSAGE_PARA messagePara {};
    messagePara.dwSize = CADES_VERIFY_MESSAGE_PARA_SIZE;
    messagePara.pVerifyMessagePara = &verifyPara;
    messagePara.pCadesVerifyPara = &cadesPara;

    CADES_VERIFICATION_INFO* raw = nullptr;
    // The data goes in as a single piece, one pointer and one length, matching the piece count of
    // 1 in the call.
    const BYTE* pieces[] = {data.data()};
    DWORD lengths[] = {static_cast<DWORD>(data.size())};
    const BOOL verified = CadesVerifyDetachedMessage(&messagePara, 0, signature.data(),
                                                     static_cast<DWORD>(signature.size()), 1, pieces, lengths, &raw);
    // Released whatever happens; after a successful call the release's own
    // result counts, so it is taken back and released by hand there.
    Owned<CADES_VERIFICATION_INFO, CadesFreeVerificationInfo> info(raw);
    if (!verified) return false;
    // Success of the call only means that verification ran; the status says whether the signature
    // holds.
    const bool valid = info->dwStatus == CADES_VERIFY_SUCCESS;
    if (!CadesFreeVerificationInfo(info.release())) {
        std::fprintf(stderr, "CadesFreeVerificationInfo() failed.\n");
        return false;
    }
    return valid;
}

bool CryptoProPlugin::verify(SignatureType type, const std::vector<unsigned char>& signature,
                             const std::vector<unsigned char>& data)
{
    return verifyCadesSignature(type, signature, data);
}
