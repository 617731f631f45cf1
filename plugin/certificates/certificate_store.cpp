// The personal store: listing, lookup by thumbprint, the GOST key table.
#include <cstdio>
#include <cstring>

#include "certificates/certificates.h"
#include "frame/crypto_pro_plugin.h"
#include "frame/messages.h"
#include "vexilcsp/deleter.h"

namespace {

constexpr DWORD kOpenFlags = CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG;
constexpr std::size_t kThumbprintDigits = 40;

struct GostKey {
    const char* keyOid;
    const char* digestOid;
};

// Key algorithm and the digest that signing with it uses, tested in order.
constexpr GostKey kGostKeys[] = {
    {"1.2.643.2.2.19", "1.2.643.2.2.9"},          // GOST R 34.10-2001, GOST R 34.11-94
    {"1.2.643.7.1.1.1.1", "1.2.643.7.1.1.2.2"},  // GOST R 34.10-2012 256, GOST R 34.11-2012 256
    {"1.2.643.7.1.1.1.2", "1.2.643.7.1.1.2.3"},  // GOST R 34.10-2012 512, GOST R 34.11-2012 512
};

void closeStore(void* store) { CertCloseStore(store, 0); }

using StoreHandle = std::unique_ptr<void, Deleter<closeStore>>;

// The current user's personal store, read-only; null after printing why.
StoreHandle openPersonalStore()
{
    StoreHandle store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, kOpenFlags, L"MY"));
    if (!store) std::fprintf(stderr, "CertOpenStore() failed: %X.\n", static_cast<unsigned>(GetLastError()));
    return store;
}

}  // namespace

const char* certificateHashOid(PCCERT_CONTEXT certificate)
{
    if (!certificate || !certificate->pCertInfo) return nullptr;
    const char* keyOid = certificate->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId;
    if (!keyOid) return nullptr;
    for (const auto& row : kGostKeys) {
        if (std::strcmp(keyOid, row.keyOid) == 0) return row.digestOid;
    }
    return nullptr;
}

bool hasPrivateKeyLink(PCCERT_CONTEXT certificate)
{
    DWORD size = 0;
    return CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) != FALSE;
}

PCCERT_CONTEXT findCertificate(const char* certId)
{
    StoreHandle store = openPersonalStore();
    if (!store) return nullptr;
    // Never read a shorter identifier past its end: it matches nothing.
    if (!certId || strnlen(certId, kThumbprintDigits) < kThumbprintDigits) return nullptr;

    BYTE hash[20] = {};
    DWORD hashSize = sizeof hash;
    if (!CryptStringToBinaryA(certId, kThumbprintDigits, CRYPT_STRING_HEX, hash, &hashSize, nullptr, nullptr))
        return nullptr;
    // Blanks between the digit pairs shorten the result.
    if (hashSize < sizeof hash) return nullptr;

    CRYPT_HASH_BLOB blob {sizeof hash, hash};
    return CertFindCertificateInStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH,
                                      &blob, nullptr);
}

std::vector<std::unique_ptr<pdfhost::X509CertificateInfo>> CryptoProPlugin::getCertificates(bool onlyUsable)
{
    std::vector<std::unique_ptr<pdfhost::X509CertificateInfo>> certificates;
    StoreHandle store = openPersonalStore();
    if (!store) return certificates;

    // The context belongs to the walk: each step releases the previous one.
    PCCERT_CONTEXT context = nullptr;
    struct WalkGuard {
        PCCERT_CONTEXT& context;
        ~WalkGuard() { CertFreeCertificateContext(context); }
    } guard {context};
    while ((context = CertEnumCertificatesInStore(store.get(), context)) != nullptr) {
        if (onlyUsable && (!certificateHashOid(context) || !hasPrivateKeyLink(context))) continue;
        certificates.push_back(describeCertificate(context));
    }
    return certificates;
}

std::unique_ptr<pdfhost::X509CertificateInfo> CryptoProPlugin::getCertificate(const char* certId)
{
    PCCERT_CONTEXT context = findCertificate(certId);
    if (!context) {
        std::fprintf(stderr, "%s: %s.\n", tr("Error"), tr("can't find a certificate"));
        return nullptr;
    }
    std::unique_ptr<const CERT_CONTEXT, Deleter<CertFreeCertificateContext>> owned(context);
    return describeCertificate(context);
}
