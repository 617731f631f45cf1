/*
 * Fetches a certificate's issuer certificates from its AIA caIssuers URLs over HTTP and keeps
 * their DER copies in a process-wide map from URL to certificates, guarded by one mutex.
 * fetchIssuers walks the URLs in the certificate's order, trying the map first and otherwise
 * downloading and parsing the reply. It returns at the first URL that yields any certificate. Each
 * failure is appended to why, joined by "; ". When the map holds 4096 URLs it is emptied before
 * the next entry is stored.
 */
#include "issuer_source.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include <map>
#include <mutex>

#include "cryptoapi/openssl_support.h"
#include "cryptoapi/transport.h"

namespace cryptoapi {

namespace {

using X509Ptr = Owned<X509, X509_free>;

// What an address served (DER certificates), for the life of the process:
// a CA certificate does not change under its address. Bounded like the OCSP
// answers kept: a process that meets ever new addresses starts over.
struct FetchedIssuers {
    static constexpr std::size_t kMaxItems = 4096;
    std::mutex mutex;
    std::map<std::string, std::vector<std::vector<unsigned char>>> byUrl;
};

FetchedIssuers& fetched()
{
    static FetchedIssuers cache;
    return cache;
}

// One DER or PEM certificate, or a PKCS#7 certs-only bundle (DER or PEM).
std::vector<X509Ptr> parseIssuers(const std::string& body)
{
    std::vector<X509Ptr> certificates;
    const std::vector<unsigned char> bytes(body.begin(), body.end());
    // A reply that reads as a single certificate is taken as it is; only otherwise is it read as a
    // PKCS#7 bundle.
    if (X509* one = readDerOrPem(bytes, d2i_X509, PEM_read_bio_X509)) {
        certificates.emplace_back(one);
        return certificates;
    }
    Owned<PKCS7, PKCS7_free> bundle(readDerOrPem(bytes, d2i_PKCS7, PEM_read_bio_PKCS7));
    // Only signed-data bundles carry a certificate list, and d.sign may be null even then.
    if (bundle && PKCS7_type_is_signed(bundle.get()) && bundle->d.sign) {
        STACK_OF(X509)* certs = bundle->d.sign->cert;
        for (int i = 0; i < sk_X509_num(certs); ++i) {
            X509* certificate = sk_X509_value(certs, i);
            // The stack belongs to the bundle, which is freed on return, so each kept certificate
            // takes its own reference.
            if (X509_up_ref(certificate)) certificates.emplace_back(certificate);
        }
    }
    // Failed parse attempts leave entries on OpenSSL's error queue; clearing them keeps them out
    // of later error reports.
    ERR_clear_error();
    return certificates;
}

}  // namespace

std::vector<std::string> caIssuersUrls(X509* certificate)
{
    std::vector<std::string> urls;
    Owned<AUTHORITY_INFO_ACCESS, AUTHORITY_INFO_ACCESS_free> access(
        static_cast<AUTHORITY_INFO_ACCESS*>(X509_get_ext_d2i(certificate, NID_info_access, nullptr, nullptr)));
    for (int i = 0; access && i < sk_ACCESS_DESCRIPTION_num(access.get()); ++i) {
        const ACCESS_DESCRIPTION* description = sk_ACCESS_DESCRIPTION_value(access.get(), i);
        // OCSP entries and locations that are not URIs are skipped.
        if (OBJ_obj2nid(description->method) != NID_ad_ca_issuers || description->location->type != GEN_URI) continue;
        const ASN1_IA5STRING* uri = description->location->d.uniformResourceIdentifier;
        // Built from the ASN.1 length, since the string's data need not end with a NUL.
        urls.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                          static_cast<std::size_t>(ASN1_STRING_length(uri)));
    }
    ERR_clear_error();
    return urls;
}

std::vector<X509Ptr> fetchIssuers(X509* certificate, long timeoutMs, std::string& why)
{
    std::vector<X509Ptr> issuers;
    for (const auto& url : caIssuersUrls(certificate)) {
        {
            // The lock covers only the lookup, so the download below runs without holding the
            // mutex.
            std::lock_guard lock(fetched().mutex);
            const auto known = fetched().byUrl.find(url);
            if (known != fetched().byUrl.end()) {
                for (const auto& der : known->second) {
                    const unsigned char* p = der.data();
                    if (X509* one = d2i_X509(nullptr, &p, static_cast<long>(der.size()))) issuers.emplace_back(one);
                }
                // Cached bytes that all fail to decode leave issuers empty, so this URL is
                // downloaded again.
                if (!issuers.empty()) return issuers;
            }
        }
        const HttpResult reply = httpTransfer(url, {}, nullptr, timeoutMs);
        if (!reply.ok) {
            why += (why.empty() ? "" : "; ") + reply.error;
            continue;
        }
        issuers = parseIssuers(reply.body);
        if (issuers.empty()) {
            why += (why.empty() ? "" : "; ") + url + ": no certificate in the reply";
            continue;
        }
        std::vector<std::vector<unsigned char>> kept;
        for (const auto& issuer : issuers) kept.push_back(toDer(issuer.get(), i2d_X509));
        std::lock_guard lock(fetched().mutex);
        // The whole map is dropped at once rather than one entry.
        if (fetched().byUrl.size() >= FetchedIssuers::kMaxItems) fetched().byUrl.clear();
        fetched().byUrl[url] = std::move(kept);
        return issuers;
    }
    // why is still empty here only when the certificate gave no caIssuers URL at all, since every
    // tried URL either returned or added a reason.
    if (why.empty()) why = "the certificate names no address of its issuer's certificate (AIA caIssuers)";
    return issuers;
}

}  // namespace cryptoapi
