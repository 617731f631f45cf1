// The chain engine: OpenSSL builds and checks the chain, with issuers fetched
// from AIA when the stores lack them; revocation status comes from OCSP, else
// from CRLs of the CRL/ cache or the certificates' distribution points.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <vector>

#include "cryptoapi/file_cache.h"
#include "cryptoapi/openssl_support.h"
#include "cryptoapi/transport.h"
#include "issuer_source.h"
#include "ocsp_source.h"
#include "store_internal.h"

using namespace cryptoapi;

namespace {

namespace fs = std::filesystem;

constexpr long kDefaultRetrievalTimeoutMs = 15000;
// Intermediates fetched one after another for one chain, at most.
constexpr int kMaxFetchedIssuers = 4;

using CrlPtr = Owned<X509_CRL, X509_CRL_free>;

struct ChainElementData {
    CERT_CHAIN_ELEMENT element {};
    CERT_REVOCATION_INFO revocation {};
    CERT_REVOCATION_CRL_INFO crlInfo {};
    CRL_CONTEXT crl {};
    std::vector<BYTE> crlDer;
    CRYPT_DATA_BLOB ocsp {};
    std::vector<BYTE> ocspDer;
};

// What judged one certificate's revocation status: a CRL or an OCSP
// response (DER), or neither.
struct ElementRevocation {
    std::vector<BYTE> crl;
    std::vector<BYTE> ocsp;
    time_t ocspNextUpdate = 0;  // 0 when the response gives none
};

// Everything a chain context points to lives here, freed as one.
struct ChainData : CERT_CHAIN_CONTEXT {
    CERT_SIMPLE_CHAIN simple {};
    CERT_SIMPLE_CHAIN* simpleList[1] = {};
    std::vector<std::unique_ptr<ChainElementData>> elements;
    std::vector<CERT_CHAIN_ELEMENT*> elementList;
    std::shared_ptr<StoreData> store;
    std::map<int, std::string> whyByElement;  // reasons in words, for the policy's last error

    ~ChainData()
    {
        for (auto* element : elementList) CertFreeCertificateContext(element->pCertContext);
    }
};

CrlPtr parseCrl(const std::vector<BYTE>& bytes) { return CrlPtr(readDerOrPem(bytes, d2i_X509_CRL, PEM_read_bio_X509_CRL)); }

// Whether the CRL speaks for the moment `at`: issued by now (never one dated in
// the future), and not yet outdated at `at`. A list issued after `at` serves:
// it still shows whether the certificate had been revoked by then.
bool servesTime(const X509_CRL* crl, time_t at)
{
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
    return X509_cmp_current_time(X509_CRL_get0_lastUpdate(crl)) < 0 && (!next || X509_cmp_time(next, &at) > 0);
}

// A CRL of the issuer, signed by it, that serves for `at`; issuer may be null
// when the issuer's certificate is not known (then only the name is compared).
bool fitsIssuer(X509_CRL* crl, const X509_NAME* issuerName, X509* issuer, time_t at)
{
    if (X509_NAME_cmp(X509_CRL_get_issuer(crl), issuerName) != 0 || !servesTime(crl, at)) return false;
    if (!issuer) return true;
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    const bool ok = key && X509_CRL_verify(crl, key) == 1;
    ERR_clear_error();
    return ok;
}

// Revoked at or before `at`; a revocation after that moment does not count.
bool revokedBy(X509_CRL* crl, X509* certificate, time_t at)
{
    X509_REVOKED* entry = nullptr;
    if (X509_CRL_get0_by_cert(crl, &entry, certificate) != 1 || !entry) return false;
    const ASN1_TIME* when = X509_REVOKED_get0_revocationDate(entry);
    // A date that cannot be read proves nothing in the signer's favour.
    return !when || X509_cmp_time(when, &at) <= 0;
}

std::vector<std::string> distributionPoints(X509* certificate)
{
    std::vector<std::string> urls;
    Owned<STACK_OF(DIST_POINT), CRL_DIST_POINTS_free> points(static_cast<STACK_OF(DIST_POINT)*>(
        X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr)));
    for (int i = 0; points && i < sk_DIST_POINT_num(points.get()); ++i) {
        const DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
        if (!point->distpoint || point->distpoint->type != 0) continue;
        const GENERAL_NAMES* names = point->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
            if (name->type != GEN_URI) continue;
            const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
            urls.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                              static_cast<std::size_t>(ASN1_STRING_length(uri)));
        }
    }
    return urls;
}

struct ParsedCrl {
    CrlPtr crl;
};

// Revocation lists by file, parsed once while the file stays as it is; one
// past its next update is never used, so keeping it costs nothing.
CrlPtr cachedCrl(const std::string& path)
{
    static FileCache<ParsedCrl> cache;
    const auto stamp = stampOf(path);
    std::shared_ptr<const ParsedCrl> parsed = stamp ? cache.find(path, *stamp) : nullptr;
    if (!parsed) {
        auto read = std::make_shared<ParsedCrl>();
        read->crl = parseCrl(readBytes(path));
        if (!read->crl) return nullptr;
        if (stamp && stamp->settled()) cache.put(path, *stamp, read);
        parsed = std::move(read);
    }
    if (!X509_CRL_up_ref(parsed->crl.get())) return nullptr;
    return CrlPtr(parsed->crl.get());
}

// Revocation lists: those the caller handed in, those of the cache folder,
// and what gets downloaded; offline, only the first.
class CrlSource {
public:
    CrlSource(const std::vector<std::vector<BYTE>>* given, bool offline, long timeoutMs)
        : folder_(fs::path(storeRoot()) / "CRL"), offline_(offline), timeoutMs_(timeoutMs)
    {
        for (std::size_t i = 0; given && i < given->size(); ++i)
            if (CrlPtr crl = parseCrl((*given)[i])) given_.push_back(std::move(crl));
        if (offline_) return;
        std::error_code ec;
        for (const auto& item : fs::directory_iterator(folder_, ec)) {
            if (item.path().extension() != ".crl") continue;
            if (CrlPtr crl = cachedCrl(item.path().string())) cached_.push_back(std::move(crl));
        }
        fromFolder_ = cached_.size();
    }

    // The CRL that covers the certificate at `at`, or null; source gets the
    // CERT_TRUST_REVOCATION_* bit of where it came from. pointsOf is the
    // certificate whose distribution points are tried: a root names none of
    // its own, but those of the certificates it issued serve its list.
    X509_CRL* find(X509* certificate, X509* issuer, time_t at, DWORD& source, X509* pointsOf)
    {
        const X509_NAME* issuerName = X509_get_issuer_name(certificate);
        for (const auto& crl : given_) {
            source = CERT_TRUST_REVOCATION_FROM_ADDITIONAL_STORE;
            if (fitsIssuer(crl.get(), issuerName, issuer, at)) return crl.get();
        }
        for (std::size_t i = 0; i < cached_.size(); ++i) {
            source = i < fromFolder_ ? CERT_TRUST_REVOCATION_FROM_CACHE : CERT_TRUST_REVOCATION_DOWNLOADED;
            if (fitsIssuer(cached_[i].get(), issuerName, issuer, at)) return cached_[i].get();
        }
        source = CERT_TRUST_REVOCATION_DOWNLOADED;
        if (offline_) return nullptr;
        for (const auto& url : distributionPoints(pointsOf)) {
            const HttpResult reply = httpTransfer(url, {}, nullptr, timeoutMs_, kCrlReplyLimit);
            if (!reply.ok) continue;
            CrlPtr crl = parseCrl(std::vector<BYTE>(reply.body.begin(), reply.body.end()));
            if (!crl || !fitsIssuer(crl.get(), issuerName, issuer, at)) continue;
            store(crl.get());
            cached_.push_back(std::move(crl));
            return cached_.back().get();
        }
        return nullptr;
    }

private:
    // A cache that cannot be written only costs a later download.
    void store(X509_CRL* crl)
    {
        std::error_code ec;
        fs::create_directories(folder_, ec);
        char name[32];
        std::snprintf(name, sizeof name, "%08lx.crl", X509_NAME_hash_ex(X509_CRL_get_issuer(crl), nullptr, nullptr, nullptr));
        const std::vector<BYTE> der = toDer(crl, i2d_X509_CRL);
        if (!der.empty()) {
            std::ofstream out(folder_ / name, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
        }
    }

    fs::path folder_;
    bool offline_;
    long timeoutMs_;
    std::vector<CrlPtr> given_, cached_;  // cached_: the folder's, then what was downloaded
    std::size_t fromFolder_ = 0;
};

DWORD trustBits(int error)
{
    switch (error) {
    case X509_V_OK: return 0;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_CERT_REVOKED: return CERT_TRUST_IS_REVOKED;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
    case X509_V_ERR_DIFFERENT_CRL_SCOPE:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
        return CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY: return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED: return CERT_TRUST_IS_UNTRUSTED_ROOT;
    default: return CERT_TRUST_INVALID_EXTENSION;
    }
}

struct VerifyRecord {
    std::map<int, DWORD> bitsByDepth;
    std::map<int, DWORD> infoByDepth;
    std::map<int, std::string> whyByDepth;
};

int recordErrors(int ok, X509_STORE_CTX* ctx)
{
    if (!ok) {
        auto* record = static_cast<VerifyRecord*>(X509_STORE_CTX_get_app_data(ctx));
        record->bitsByDepth[X509_STORE_CTX_get_error_depth(ctx)] |= trustBits(X509_STORE_CTX_get_error(ctx));
    }
    return 1;  // go on, so that every problem of the chain is seen
}

void freeCertificates(STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); }
using X509Stack = Owned<STACK_OF(X509), freeCertificates>;

// One verification run; the chain it built, and the problems per depth.
X509Stack verifyOnce(X509* certificate, X509_STORE* trusted, STACK_OF(X509)* untrusted, time_t at,
                     VerifyRecord& record)
{
    Owned<X509_STORE_CTX, X509_STORE_CTX_free> ctx(X509_STORE_CTX_new());
    if (!ctx || !X509_STORE_CTX_init(ctx.get(), trusted, certificate, untrusted)) return nullptr;
    X509_STORE_CTX_set_app_data(ctx.get(), &record);
    X509_STORE_CTX_set_verify_cb(ctx.get(), recordErrors);
    X509_STORE_CTX_set_time(ctx.get(), 0, at);
    X509_verify_cert(ctx.get());
    ERR_clear_error();
    return X509Stack(X509_STORE_CTX_get1_chain(ctx.get()));
}


// The entries of the chain OpenSSL built; empty when one does not parse.
std::vector<std::shared_ptr<const CertEntry>> chainEntries(STACK_OF(X509)* chain)
{
    std::vector<std::shared_ptr<const CertEntry>> entries;
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        auto entry = parseCertificate(toDer(sk_X509_value(chain, i), i2d_X509), "");
        if (!entry) return {};
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The chain context over the chain's entries; revocations[i] is what judged
// element i, revocationChecked whether anything was sought.
PCCERT_CHAIN_CONTEXT makeChainContext(const std::vector<std::shared_ptr<const CertEntry>>& entries,
                                      const VerifyRecord& record, std::vector<ElementRevocation> revocations,
                                      bool revocationChecked)
{
    if (entries.empty()) return nullptr;
    auto data = std::make_unique<ChainData>();
    data->store = std::make_shared<StoreData>();
    data->store->entries = entries;
    data->whyByElement = record.whyByDepth;
    const int n = static_cast<int>(entries.size());
    revocations.resize(static_cast<std::size_t>(n));
    DWORD chainBits = 0;
    for (int i = 0; i < n; ++i) {
        auto element = std::make_unique<ChainElementData>();
        auto& crl = revocations[static_cast<std::size_t>(i)].crl;
        auto& ocsp = revocations[static_cast<std::size_t>(i)].ocsp;
        element->element.cbSize = sizeof(CERT_CHAIN_ELEMENT);
        element->element.pCertContext = contextFor(data->store, static_cast<std::size_t>(i));
        const auto bits = record.bitsByDepth.find(i);
        element->element.TrustStatus.dwErrorStatus = bits == record.bitsByDepth.end() ? 0 : bits->second;
        const auto info = record.infoByDepth.find(i);
        element->element.TrustStatus.dwInfoStatus = info == record.infoByDepth.end() ? 0 : info->second;
        chainBits |= element->element.TrustStatus.dwErrorStatus;
        if (revocationChecked) {
            element->revocation.cbSize = sizeof(CERT_REVOCATION_INFO);
            element->revocation.dwRevocationResult =
                (element->element.TrustStatus.dwErrorStatus & CERT_TRUST_IS_REVOKED) ? CRYPT_E_REVOKED
                : crl.empty() && ocsp.empty()                                        ? CRYPT_E_NO_REVOCATION_CHECK
                                                                                     : 0;
            if (!ocsp.empty()) {
                element->ocspDer = std::move(ocsp);
                element->ocsp = {static_cast<DWORD>(element->ocspDer.size()), element->ocspDer.data()};
                element->revocation.pszRevocationOid = szOID_PKIX_OCSP;
                element->revocation.pvOidSpecificInfo = &element->ocsp;
            } else if (!crl.empty()) {
                element->crlDer = std::move(crl);
                element->crl = {X509_ASN_ENCODING, element->crlDer.data(), static_cast<DWORD>(element->crlDer.size()),
                                nullptr, nullptr};
                element->crlInfo = {sizeof(CERT_REVOCATION_CRL_INFO), &element->crl, nullptr, nullptr, FALSE};
                element->revocation.pCrlInfo = &element->crlInfo;
            }
            element->element.pRevocationInfo = &element->revocation;
        }
        data->elementList.push_back(&element->element);
        data->elements.push_back(std::move(element));
    }
    data->simple = {sizeof(CERT_SIMPLE_CHAIN), {chainBits, 0}, static_cast<DWORD>(n), data->elementList.data()};
    data->simpleList[0] = &data->simple;
    data->cbSize = sizeof(CERT_CHAIN_CONTEXT);
    data->TrustStatus = {chainBits, 0};
    data->cChain = 1;
    data->rgpChain = data->simpleList;
    return data.release();
}

// Chains judged good at the current time, kept for callers that ask for it
// (CERT_CHAIN_CACHE_END_CERT) as the platform's chain engine does: kept while every file they were built from
// stays as it is, and only until the first moment the verdict could change
// (a certificate's end of validity, a CRL's next update).
struct JudgedChain {
    std::vector<std::shared_ptr<const CertEntry>> chain;
    VerifyRecord record;
    std::vector<ElementRevocation> revocations;
    time_t judged = 0;
    time_t until = 0;
};

// What a judgement depends on besides the clock: the certificate, whether
// revocation was checked, the store entries (each new parse of a file has a
// new generation) and the CRL files. Empty when it cannot be told from the
// files' stamps.
std::string chainKey(const CertEntry& end, bool checkRevocation,
                     const std::vector<const std::vector<std::shared_ptr<const CertEntry>>*>& folders)
{
    std::string key(reinterpret_cast<const char*>(end.sha1.data()), end.sha1.size());
    key += checkRevocation ? 'R' : '-';
    for (const auto* folder : folders) {
        for (const auto& entry : *folder) key += std::to_string(entry->generation) + ',';
        key += ';';
    }
    if (!checkRevocation) return key;
    std::error_code ec;
    std::vector<std::string> crls;
    for (const auto& item : fs::directory_iterator(fs::path(storeRoot()) / "CRL", ec))
        if (item.path().extension() == ".crl") crls.push_back(item.path().string());
    std::sort(crls.begin(), crls.end());
    for (const auto& path : crls) {
        const auto stamp = stampOf(path);
        if (!stamp || !stamp->settled()) return {};
        key += path + '@' + std::to_string(stamp->inode) + ':' + std::to_string(stamp->size) + ':' +
               std::to_string(stamp->modified) + ':' + std::to_string(stamp->changed) + ';';
    }
    return key;
}

time_t asTimeT(const ASN1_TIME* time) { return static_cast<time_t>(asn1TimeToUnix(time).value_or(0)); }

FileCache<JudgedChain, std::string, int>& judgedChains()
{
    static FileCache<JudgedChain, std::string, int> cache;
    return cache;
}

// A kept judgement of this key that still holds now, or null.
std::shared_ptr<const JudgedChain> findJudged(const std::string& key)
{
    if (key.empty()) return nullptr;
    auto judged = judgedChains().find(key, 0);
    const time_t now = std::time(nullptr);
    return judged && now >= judged->judged && now < judged->until ? judged : nullptr;
}

// Keeps a judgement when nothing was wrong with the chain and, when
// revocation was checked, every certificate's status came from a CRL or an
// OCSP response that says until when it holds.
void keepJudged(const std::string& key, const std::vector<std::shared_ptr<const CertEntry>>& chain,
                const VerifyRecord& record, const std::vector<ElementRevocation>& revocations, bool checkRevocation)
{
    if (key.empty() || !record.bitsByDepth.empty()) return;
    auto judged = std::make_shared<JudgedChain>();
    judged->judged = std::time(nullptr);
    judged->until = std::numeric_limits<time_t>::max();
    for (const auto& entry : chain)
        judged->until = std::min(judged->until, asTimeT(X509_get0_notAfter(entry->x509.get())));
    for (const auto& revocation : revocations) {
        if (!checkRevocation) break;
        if (!revocation.ocsp.empty()) {
            if (revocation.ocspNextUpdate == 0) return;
            judged->until = std::min(judged->until, revocation.ocspNextUpdate);
            continue;
        }
        const auto& der = revocation.crl;
        if (der.empty()) return;
        const unsigned char* p = der.data();
        CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
        if (!crl) return;
        if (const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl.get()))
            judged->until = std::min(judged->until, asTimeT(next));
    }
    ERR_clear_error();
    if (judged->until <= judged->judged) return;
    judged->chain = chain;
    judged->record = record;
    judged->revocations = revocations;
    judgedChains().put(key, 0, std::move(judged));
}

}  // namespace

BOOL CertGetCertificateChain(HCERTCHAINENGINE /*engine*/, PCCERT_CONTEXT certificate, FILETIME* time,
                             HCERTSTORE additionalStore, PCERT_CHAIN_PARA chainPara, DWORD flags,
                             LPVOID /*reserved*/, PCCERT_CHAIN_CONTEXT* chainContext)
{
    const StoreData* additional = storeOf(additionalStore);
    if (!certificate || !certificate->pbCertEncoded || !chainPara || !chainContext ||
        chainPara->cbSize < CERT_CHAIN_PARA_MANDATORY_SIZE || (additionalStore && !additional->self)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *chainContext = nullptr;
    ensureGostEngine();
    // A context of a store is parsed already.
    std::shared_ptr<const CertEntry> end = sharedEntryOf(certificate);
    if (!end)
        end = parseCertificate(
            std::vector<BYTE>(certificate->pbCertEncoded, certificate->pbCertEncoded + certificate->cbCertEncoded), "");
    if (!end) {
        SetLastErrorDetail(CRYPT_E_BAD_ENCODE, "the certificate to build a chain for is neither DER nor PEM");
        return FALSE;
    }
    const time_t at = time ? fileTimeToUnix(*time) : std::time(nullptr);

    // Issuers come from the additional store, CA and MY; only ROOT is
    // trusted. Missing folders are empty.
    std::vector<std::shared_ptr<const CertEntry>> roots, intermediates;
    loadFolder("ROOT", roots);
    if (additional) intermediates = additional->entries;
    loadFolder("CA", intermediates);
    loadFolder("MY", intermediates);
    const bool checkRevocation = (flags & CERT_CHAIN_REVOCATION_CHECK_CHAIN) != 0;
    // The caller asks for the end certificate's chain to be kept; judged now,
    // from the stores alone.
    const bool keep = (flags & CERT_CHAIN_CACHE_END_CERT) != 0 && !time && !additional &&
                      (flags & CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY) == 0;
    const std::string key = keep ? chainKey(*end, checkRevocation, {&roots, &intermediates}) : std::string();
    if (const auto judged = findJudged(key)) {
        *chainContext = makeChainContext(judged->chain, judged->record, judged->revocations, checkRevocation);
        if (*chainContext) return TRUE;
    }
    Owned<X509_STORE, X509_STORE_free> trusted(X509_STORE_new());
    X509Stack untrusted(sk_X509_new_null());
    if (!trusted || !untrusted) {
        SetLastErrorDetail(ERROR_NOT_ENOUGH_MEMORY, "no memory for the chain's certificate stores");
        return FALSE;
    }
    for (const auto& root : roots) X509_STORE_add_cert(trusted.get(), root->x509.get());
    for (const auto& ca : intermediates) X509_add_cert(untrusted.get(), ca->x509.get(), X509_ADD_FLAG_UP_REF);
    ERR_clear_error();

    const bool offline = (flags & CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY) != 0;
    const bool hasTimeout = chainPara->cbSize >= offsetof(CERT_CHAIN_PARA, fCheckRevocationFreshnessTime) &&
                            chainPara->dwUrlRetrievalTimeout != 0;
    const long timeoutMs =
        hasTimeout ? static_cast<long>(chainPara->dwUrlRetrievalTimeout) : kDefaultRetrievalTimeoutMs;

    VerifyRecord record;
    X509Stack chain = verifyOnce(end->x509.get(), trusted.get(), untrusted.get(), at, record);
    if (!chain || sk_X509_num(chain.get()) == 0) {
        SetLastErrorDetail(CERT_E_CHAINING, "OpenSSL could not start building a chain for the certificate");
        return FALSE;
    }
    // An issuer no store holds: fetched from the caIssuers address of the
    // chain's last certificate, as long as that brings the chain further.
    std::string issuerWhy;
    for (int round = 0; !offline && round < kMaxFetchedIssuers; ++round) {
        const int top = sk_X509_num(chain.get()) - 1;
        const auto bits = record.bitsByDepth.find(top);
        if (bits == record.bitsByDepth.end() || !(bits->second & CERT_TRUST_IS_PARTIAL_CHAIN)) break;
        X509* last = sk_X509_value(chain.get(), top);
        issuerWhy.clear();
        const auto issuers = fetchIssuers(last, timeoutMs, issuerWhy);
        bool added = false;
        for (const auto& issuer : issuers)
            if (X509_check_issued(issuer.get(), last) == X509_V_OK &&
                X509_add_cert(untrusted.get(), issuer.get(), X509_ADD_FLAG_UP_REF | X509_ADD_FLAG_NO_DUP))
                added = true;
        ERR_clear_error();
        if (!added) {
            if (!issuers.empty()) issuerWhy = "the certificate served at its caIssuers address did not issue it";
            break;
        }
        VerifyRecord again;
        X509Stack longer = verifyOnce(end->x509.get(), trusted.get(), untrusted.get(), at, again);
        if (!longer || sk_X509_num(longer.get()) <= sk_X509_num(chain.get())) break;
        record = std::move(again);
        chain = std::move(longer);
    }
    {
        // A missing issuer that the certificate names an address for is an
        // intermediate that could not be had, not a missing root.
        const int top = sk_X509_num(chain.get()) - 1;
        X509* last = sk_X509_value(chain.get(), top);
        auto& bits = record.bitsByDepth[top];
        if ((bits & CERT_TRUST_IS_PARTIAL_CHAIN) && !caIssuersUrls(last).empty()) {
            bits = (bits & ~CERT_TRUST_IS_UNTRUSTED_ROOT) | CERT_TRUST_ISSUER_NOT_OBTAINABLE;
            record.whyByDepth[top] =
                "the issuer of \"" + certificateName(last) + "\" is in no store and " +
                (offline ? std::string("was not fetched (offline)") : "could not be fetched: " + issuerWhy);
        }
        if (bits == 0) record.bitsByDepth.erase(top);
    }

    std::vector<ElementRevocation> revocations;
    if (checkRevocation) {
        // The status of every certificate of the chain, the root included:
        // by OCSP where the certificate names a responder, else by a CRL.
        OcspSource ocsp(additional ? &additional->ocspResponses : nullptr, offline, timeoutMs);
        CrlSource source(additional ? &additional->crls : nullptr, offline, timeoutMs);
        const int count = sk_X509_num(chain.get());
        revocations.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            X509* cert = sk_X509_value(chain.get(), i);
            X509* issuer = i + 1 < count                               ? sk_X509_value(chain.get(), i + 1)
                           : X509_check_issued(cert, cert) == X509_V_OK ? cert
                                                                        : nullptr;
            auto& revocation = revocations[static_cast<std::size_t>(i)];
            OcspVerdict verdict;
            if (issuer) verdict = ocsp.check(cert, issuer, at);
            if (verdict.status != OcspVerdict::Status::none) {
                revocation.ocsp = std::move(verdict.response);
                revocation.ocspNextUpdate = verdict.nextUpdate;
                record.infoByDepth[i] |= verdict.source;
                if (verdict.status == OcspVerdict::Status::revoked) record.bitsByDepth[i] |= CERT_TRUST_IS_REVOKED;
                continue;
            }
            DWORD from = 0;
            X509* pointsOf =
                issuer == cert && i > 0 && distributionPoints(cert).empty() ? sk_X509_value(chain.get(), i - 1) : cert;
            X509_CRL* crl = source.find(cert, issuer, at, from, pointsOf);
            if (!crl) {
                record.bitsByDepth[i] |= CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
                if (!record.whyByDepth.count(i))
                    record.whyByDepth[i] = "no revocation data for \"" + certificateName(cert) + "\"" +
                                           (verdict.why.empty() ? std::string() : " (" + verdict.why + ")") +
                                           (offline ? "" : ": no CRL in the cache or at its distribution points");
                continue;
            }
            revocation.crl = toDer(crl, i2d_X509_CRL);
            record.infoByDepth[i] |= from;
            if (revokedBy(crl, cert, at)) record.bitsByDepth[i] |= CERT_TRUST_IS_REVOKED;
        }
    }
    const auto entries = chainEntries(chain.get());
    keepJudged(key, entries, record, revocations, checkRevocation);
    *chainContext = makeChainContext(entries, record, std::move(revocations), checkRevocation);
    if (!*chainContext) {
        SetLastErrorDetail(CRYPT_E_BAD_ENCODE, "a certificate of the chain cannot be read back");
        return FALSE;
    }
    return TRUE;
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chainContext)
{
    delete static_cast<const ChainData*>(chainContext);
}

BOOL CertVerifyCertificateChainPolicy(LPCSTR policyOid, PCCERT_CHAIN_CONTEXT chainContext,
                                      PCERT_CHAIN_POLICY_PARA /*policyPara*/, PCERT_CHAIN_POLICY_STATUS policyStatus)
{
    if (policyOid != CERT_CHAIN_POLICY_BASE || !chainContext || !policyStatus ||
        policyStatus->cbSize < sizeof(CERT_CHAIN_POLICY_STATUS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The first kind of problem found, in this order, decides the status.
    struct Rule {
        DWORD bits;
        DWORD error;
    } constexpr rules[] = {
        {CERT_TRUST_IS_NOT_SIGNATURE_VALID, TRUST_E_CERT_SIGNATURE},
        {CERT_TRUST_ISSUER_NOT_OBTAINABLE, CERT_E_ISSUER_NOT_OBTAINABLE},
        {CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN, CERT_E_UNTRUSTEDROOT},
        {CERT_TRUST_IS_NOT_TIME_VALID, CERT_E_EXPIRED},
        {CERT_TRUST_IS_REVOKED, CRYPT_E_REVOKED},
        {CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION, CERT_E_REVOCATION_FAILURE},
        {~0u, CERT_E_CHAINING},
    };
    policyStatus->dwError = 0;
    policyStatus->lChainIndex = -1;
    policyStatus->lElementIndex = -1;
    for (const auto& rule : rules) {
        for (DWORD c = 0; c < chainContext->cChain; ++c) {
            const CERT_SIMPLE_CHAIN* simple = chainContext->rgpChain[c];
            for (DWORD e = 0; e < simple->cElement; ++e) {
                if (simple->rgpElement[e]->TrustStatus.dwErrorStatus & rule.bits) {
                    policyStatus->dwError = rule.error;
                    // The engine's reason in words, for the caller to show.
                    const auto& why = static_cast<const ChainData*>(chainContext)->whyByElement;
                    const auto found = why.find(static_cast<int>(e));
                    if (c == 0 && found != why.end()) SetLastErrorDetail(rule.error, found->second.c_str());
                    policyStatus->lChainIndex = static_cast<LONG>(c);
                    policyStatus->lElementIndex = static_cast<LONG>(e);
                    return TRUE;
                }
            }
        }
    }
    return TRUE;
}
