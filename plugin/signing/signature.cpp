// Detached CAdES signatures made by the CAdES library after the chain check.
#include <goo/GooString.h>

#include "cades/cades.h"
#include "certificates/certificates.h"
#include "frame/crypto_pro_plugin.h"
#include "frame/messages.h"
#include "signing/signing.h"
#include "vexilcsp/common.h"
#include "vexilcsp/deleter.h"

namespace {

// Zero bytes appended to an X Long Type 1 signature when the caller gives no target size.
constexpr std::size_t kDefaultPadding = 1024;

using CertificateHandle = std::unique_ptr<const CERT_CONTEXT, Deleter<CertFreeCertificateContext>>;

}  // namespace

// The checks that need no store run first; the chain is checked before the key algorithm, so a
// non-GOST certificate with a bad chain reports the chain.
std::unique_ptr<GooString> createCadesSignature(SignatureType type, const char* certId,
                                                const std::vector<unsigned char>& data, const wchar_t* tspUrl,
                                                std::string* error)
{
    if (data.empty()) {
        storeErrorMsg(tr("no data to sign"), error);
        return nullptr;
    }
    // For example, a 5 GiB buffer is refused here.
    if (!fitsIn32Bits(data.size())) {
        storeErrorMsg(tr("data too large to sign"), error);
        return nullptr;
    }
    // For CAdES-BES, tspUrl is neither required nor used.
    if (type == SignatureType::CAdES_X_Long_Type_1 && tspUrl == nullptr) {
        storeErrorMsg(tr("TSP URL isn't set"), error);
        return nullptr;
    }
    // The handle releases the context on every return below.
    CertificateHandle certificate(findCertificate(certId));
    if (!certificate) {
        storeErrorMsg(tr("can't find a certificate"), error);
        return nullptr;
    }
    // checkCertificateChain has already written the reason into *error.
    if (!checkCertificateChain(certificate.get(), error)) return nullptr;

    // signPara points into this array, so it must stay alive until CadesSignMessage returns.
    PCCERT_CONTEXT messageCertificates[] = {certificate.get()};
    CRYPT_SIGN_MESSAGE_PARA signPara {};
    signPara.cbSize = CRYPT_SIGN_MESSAGE_PARA_MANDATORY_SIZE;
    signPara.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    signPara.pSigningCert = certificate.get();
    signPara.cMsgCert = 1;  // the signer's certificate goes into the message
    signPara.rgpMsgCert = messageCertificates;

    CADES_SERVICE_CONNECTION_PARA tspPara {};
    tspPara.dwSize = CADES_SERVICE_CONNECTION_PARA_SIZE;
    // The URL is always stored, but the connection parameters reach the library only for X Long
    // Type 1.
    tspPara.wszUri = tspUrl;

    CADES_SIGN_PARA cadesPara {};
    cadesPara.dwSize = CADES_SIGN_PARA_SIZE;
    cadesPara.dwCadesType = type == SignatureType::CAdES_X_Long_Type_1 ? CADES_X_LONG_TYPE_1 : CADES_BES;
    if (type == SignatureType::CAdES_X_Long_Type_1) cadesPara.pTspConnectionPara = &tspPara;

    CADES_SIGN_MESSAGE_PARA messagePara {};
    messagePara.dwSize = CADES_SIGN_MESSAGE_PARA_SIZE;
    messagePara.pSignMessagePara = &signPara;
    messagePara.pCadesSignPara = &cadesPara;

    // The digest is the one paired with the certificate's GOST key; any other key algorithm stops
    // here.
    const char* hashOid = certificateHashOid(certificate.get());
    if (!hashOid) {
        storeErrorMsg(tr("unknown crypto algorithm"), error);
        return nullptr;
    }
    // The field is a non-const char*; the OID text is a static string and is only read.
    signPara.HashAlgorithm.pszObjId = const_cast<char*>(hashOid);

    const BYTE* pieces[] = {data.data()};
    DWORD lengths[] = {static_cast<DWORD>(data.size())};
    CRYPT_DATA_BLOB* blob = nullptr;
    // TRUE asks for a detached signature, so the data is not embedded; the data goes in as one
    // piece.
    if (!CadesSignMessage(&messagePara, TRUE, 1, pieces, lengths, &blob)) {
        storeErrorMsg(lastErrorText(), error);  // taken at once, before any other call
        return nullptr;
    }
    // GooString copies the bytes, after which Owned frees the blob with CadesFreeBlob.
    const Owned<CRYPT_DATA_BLOB, CadesFreeBlob> owned(blob);
    return std::make_unique<GooString>(reinterpret_cast<const char*>(blob->pbData), static_cast<int>(blob->cbData));
}

std::unique_ptr<GooString> CryptoProPlugin::sign(const char* certId, const std::vector<unsigned char>& data,
                                                 long long /*targetSize*/, std::string* error)
{
    // A CAdES-BES signature is never padded.
    return createCadesSignature(SignatureType::CAdES_BES, certId, data, nullptr, error);
}

std::unique_ptr<GooString> CryptoProPlugin::signUsingCadesXLongType1(const char* certId,
                                                                     const std::vector<unsigned char>& data,
                                                                     const wchar_t* tspUrl, long long targetSize,
                                                                     std::string* error)
{
    auto signature = createCadesSignature(SignatureType::CAdES_X_Long_Type_1, certId, data, tspUrl, error);
    if (!signature) return nullptr;
    // Zero bytes after the DER, whose own length still delimits the signature.
    if (targetSize > 0) {
        // A target of 8192 with a 5000-byte signature appends 3192 zeros. A signature already at
        // or above the target is left as is, never cut.
        const long long missing = targetSize - signature->getLength();
        if (missing > 0) signature->append(std::string(static_cast<std::size_t>(missing), '\0'));
    } else {
        // A targetSize of 0 or less gets the fixed 1024 zeros.
        signature->append(std::string(kDefaultPadding, '\0'));
    }
    return signature;
}
