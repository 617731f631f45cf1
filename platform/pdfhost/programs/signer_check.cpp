/*
 * Checks, before signing, whether the certificate named by a SHA-1 thumbprint can sign, and
 * returns one message that gives the reason and the next step, or "" when nothing objects.
 * storeObjection runs its checks in a fixed order: the thumbprint's form, the store opening, the
 * certificate lookup, the key algorithm and then the private-key link. It stops at the first check
 * that fails, so each later check can rely on the earlier ones. validityObjection compares a given
 * time with the certificate's validity. The store and certificate handles are released by
 * unique_ptr deleters on every return.
 */
#include "signer_check.h"

#include <cstring>
#include <memory>

#include "cryptoapi/wincrypt.h"
#include "host_program.h"
#include "sign_field.h"
#include "vexilcsp/deleter.h"

namespace {

constexpr std::size_t kThumbprintDigits = 40;
constexpr const char* kRsaKeyOid = "1.2.840.113549.1.1.1";
constexpr const char* kGostKeyPrefix = "1.2.643.";
constexpr DWORD kOpenFlags = CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG;

void closeStore(HCERTSTORE store) { CertCloseStore(store, 0); }
using StoreHandle = std::unique_ptr<void, Deleter<closeStore>>;
using CertificateHandle = std::unique_ptr<const CERT_CONTEXT, Deleter<CertFreeCertificateContext>>;

// Accepts any key whose algorithm OID starts with the GOST prefix. An RSA key gets its own
// message. Any other OID is named in the message, and a null OID is named as "?".
std::string keyObjection(const char* keyOid)
{
    if (keyOid && std::strncmp(keyOid, kGostKeyPrefix, std::strlen(kGostKeyPrefix)) == 0) return {};
    if (keyOid && std::strcmp(keyOid, kRsaKeyOid) == 0)
        return tr("this certificate has an RSA key; a GOST key is needed");
    return format(tr("this certificate has a key of another kind (%s); a GOST key is needed"),
                  keyOid ? keyOid : "?");
}

}  // namespace

std::string storeObjection(const std::string& thumbprint)
{
    const std::string next = tr("see pdfhost-sign --list-certs");
    BYTE hash[20] = {};
    DWORD hashSize = sizeof hash;
    // The size test runs first, so the conversion always has 40 characters to read. The 40 hex
    // digits must also decode to exactly 20 bytes, or the text is refused as a thumbprint.
    if (thumbprint.size() != kThumbprintDigits ||
        !CryptStringToBinaryA(thumbprint.c_str(), kThumbprintDigits, CRYPT_STRING_HEX, hash, &hashSize, nullptr,
                              nullptr) ||
        hashSize != sizeof hash)
        return format(tr("\"%s\" is not a thumbprint: 40 hexadecimal digits are needed; %s"), thumbprint.c_str(),
                      next.c_str());

    StoreHandle store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, kOpenFlags, L"MY"));
    if (!store)
        return tr("the personal certificate store cannot be opened; create its MY folder or set VEXILCSP_CSP_DIR");
    CRYPT_HASH_BLOB blob {sizeof hash, hash};
    CertificateHandle certificate(CertFindCertificateInStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                             CERT_FIND_SHA1_HASH, &blob, nullptr));
    if (!certificate)
        return format(tr("no certificate with the thumbprint %s is in the personal store; %s"), thumbprint.c_str(),
                      next.c_str());

    const std::string key = keyObjection(certificate->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId);
    if (!key.empty()) return key;

    // A size query with a null buffer only asks whether the key-provider property exists, and its
    // failure is taken as no linked private key. The last error's detail, when there is one, goes
    // into the message in place of the literal fallback.
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(certificate.get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        const std::string link = GetLastErrorDetail();
        return format(tr("no private key is linked to this certificate (%s)"), link.empty() ? "NAME.keyprov" : link.c_str());
    }
    return {};
}

std::string validityObjection(const pdfhost::X509CertificateInfo& certificate, time_t now)
{
    const auto validity = certificate.getValidity();
    if (now < validity.notBefore)
        return format(tr("the certificate is not yet valid until %s; sign with another certificate"),
                      dayText(validity.notBefore).c_str());
    // Both bounds count as valid, so a time equal to notBefore or notAfter passes.
    if (now > validity.notAfter)
        return format(tr("the certificate expired on %s; renew it or sign with another certificate"),
                      dayText(validity.notAfter).c_str());
    return {};
}
