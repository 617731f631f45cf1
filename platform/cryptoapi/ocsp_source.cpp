/*
 * Decides a certificate's revocation status by OCSP, trying three sources in turn: responses the
 * caller handed in, a process-wide map of earlier good answers keyed by the DER CertID, and then
 * each responder URL the certificate names. judgeResponse is the one gate every response passes
 * through. It parses the response, finds the SingleResponse for this certificate, checks the
 * nonce, the signature, the signer's authority and the time window, and yields a Judgement. check
 * turns the first Judgement whose status is not none into an OcspVerdict and gathers the reasons
 * of the others in why. Failed OpenSSL calls have their error queue cleared, so no error leaks
 * into later calls.
 */
#include "ocsp_source.h"

#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/x509v3.h>

#include <map>
#include <mutex>

#include "cryptoapi/openssl_support.h"
#include "cryptoapi/transport.h"
#include "vexilcsp/deleter.h"

namespace cryptoapi {

namespace {

// How far thisUpdate may lie ahead of the clock and nextUpdate behind it:
// responders' and users' clocks differ by that much.
constexpr time_t kClockTolerance = 300;

using BasicPtr = Owned<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using CertIdPtr = Owned<OCSP_CERTID, OCSP_CERTID_free>;

// An unreadable time reads as 0, the start of 1970. For nextUpdate that makes the response look
// long outdated; for a revocation date it makes the revocation count.
time_t asTimeT(const ASN1_GENERALIZEDTIME* time) { return static_cast<time_t>(asn1TimeToUnix(time).value_or(0)); }

// X509_get1_ocsp's list is freed with X509_email_free, which frees both the strings and the stack.
void freeStrings(STACK_OF(OPENSSL_STRING)* s) { X509_email_free(s); }
// The list alone: its certificates belong to others.
void freeCertificateList(STACK_OF(X509)* s) { sk_X509_free(s); }

// The OCSP URLs from the certificate's Authority Information Access, in the certificate's order.
// Each is copied out before the list is freed. The result is empty when the certificate names
// none.
std::vector<std::string> responderUrls(X509* certificate)
{
    std::vector<std::string> urls;
    Owned<STACK_OF(OPENSSL_STRING), freeStrings> list(X509_get1_ocsp(certificate));
    for (int i = 0; list && i < sk_OPENSSL_STRING_num(list.get()); ++i)
        urls.emplace_back(sk_OPENSSL_STRING_value(list.get(), i));
    return urls;
}

// Whether the signer may answer for the issuer's certificates: the issuer
// itself, or a certificate the issuer made for that (id-kp-OCSPSigning),
// valid now.
bool authorized(X509* signer, X509* issuer)
{
    // The issuer signing its own responses needs no delegation.
    if (X509_cmp(signer, issuer) == 0) return true;
    // A delegated responder must be issued by the issuer, verify under the issuer's key, carry
    // OCSP signing and lie within its validity. The EXFLAG_XKUSAGE test comes first because
    // OpenSSL reports every usage bit when the extension is absent.
    EVP_PKEY* issuerKey = X509_get0_pubkey(issuer);
    const bool ok =
        X509_check_issued(issuer, signer) == X509_V_OK && issuerKey && X509_verify(signer, issuerKey) == 1 &&
        (X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) && (X509_get_extended_key_usage(signer) & XKU_OCSP_SIGN) &&
        X509_cmp_current_time(X509_get0_notBefore(signer)) < 0 && X509_cmp_current_time(X509_get0_notAfter(signer)) > 0;
    // The failed checks above may have queued errors.
    ERR_clear_error();
    return ok;
}

// status stays none for any response that cannot be used. speaksOfIt lets check report only the
// failures of handed-in responses that concern this certificate.
struct Judgement {
    OcspVerdict::Status status = OcspVerdict::Status::none;
    bool speaksOfIt = false;  // the response is about this certificate
    time_t nextUpdate = 0;
    std::string why;
};

// What one OCSPResponse says of the certificate at `at`; request, when
// given, is the one it answers (its nonce must come back, if any does).
Judgement judgeResponse(const std::vector<BYTE>& der, X509* certificate, X509* issuer, time_t at, OCSP_REQUEST* request)
{
    Judgement judgement;
    const unsigned char* p = der.data();
    Owned<OCSP_RESPONSE, OCSP_RESPONSE_free> response(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size())));
    // Cleared on success too, since d2i may leave errors behind.
    ERR_clear_error();
    if (!response) {
        judgement.why = "the reply is not an OCSP response";
        return judgement;
    }
    const int responseStatus = OCSP_response_status(response.get());
    // Statuses such as tryLater carry no basic response, so they are reported by name.
    if (responseStatus != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
        judgement.why = std::string("the responder refused: ") + OCSP_response_status_str(responseStatus);
        return judgement;
    }
    BasicPtr basic(OCSP_response_get1_basic(response.get()));
    if (!basic) {
        ERR_clear_error();
        judgement.why = "the response holds no basic OCSP response";
        return judgement;
    }
    // The response speaks of the certificate by a CertID of its own digest.
    OCSP_SINGLERESP* single = nullptr;
    // Each SingleResponse names its certificate with a hash of the responder's choosing. The
    // candidate's digest is read, this certificate's CertID is rebuilt with it, and the two are
    // compared. A digest OpenSSL does not know skips that candidate. The first match wins.
    for (int i = 0; !single && i < OCSP_resp_count(basic.get()); ++i) {
        OCSP_SINGLERESP* candidate = OCSP_resp_get0(basic.get(), i);
        ASN1_OBJECT* digest = nullptr;
        OCSP_id_get0_info(nullptr, &digest, nullptr, nullptr,
                          const_cast<OCSP_CERTID*>(OCSP_SINGLERESP_get0_id(candidate)));
        const EVP_MD* md = digest ? EVP_get_digestbyobj(digest) : nullptr;
        CertIdPtr own(md ? OCSP_cert_to_id(md, certificate, issuer) : nullptr);
        if (own && OCSP_id_cmp(own.get(), OCSP_SINGLERESP_get0_id(candidate)) == 0) single = candidate;
    }
    ERR_clear_error();
    if (!single) {
        judgement.why = "the response does not speak of this certificate";
        return judgement;
    }
    // Set before the later checks, so that a signature or time failure is still reported for a
    // response about this certificate.
    judgement.speaksOfIt = true;
    // 0: a nonce that differs; -1 (none came back) is how many responders
    // with pre-made answers work.
    if (request && OCSP_check_nonce(request, basic.get()) == 0) {
        judgement.why = "the response's nonce is not the request's";
        return judgement;
    }
    X509* signer = nullptr;
    // The issuer is offered as a possible signer, so a response signed by the issuer with no
    // certificates inside still resolves. The list only borrows the pointer.
    Owned<STACK_OF(X509), freeCertificateList> extra(sk_X509_new_null());
    if (extra) sk_X509_push(extra.get(), issuer);
    if (OCSP_resp_get0_signer(basic.get(), &signer, extra.get()) != 1 || !signer) {
        ERR_clear_error();
        judgement.why = "the responder's certificate is neither in the response nor the issuer";
        return judgement;
    }
    // The signature alone here (OCSP_NOVERIFY); whom the signer answers for
    // is judged below against the issuer, not against the trust store.
    Owned<X509_STORE, X509_STORE_free> none(X509_STORE_new());
    // The empty store plus OCSP_NOVERIFY checks the signature without building a chain. Failing to
    // allocate the store counts as a failed signature.
    if (!none || OCSP_basic_verify(basic.get(), extra.get(), none.get(), OCSP_NOVERIFY) != 1) {
        ERR_clear_error();
        judgement.why = "the response's signature does not verify";
        return judgement;
    }
    if (!authorized(signer, issuer)) {
        judgement.why = "the response is signed by \"" + certificateName(signer) +
                        "\", which the issuer did not make its OCSP responder";
        return judgement;
    }
    int reason = 0;
    ASN1_GENERALIZEDTIME *revokedAt = nullptr, *thisUpdate = nullptr, *nextUpdate = nullptr;
    const int status = OCSP_single_get0_status(single, &reason, &revokedAt, &thisUpdate, &nextUpdate);
    // thisUpdate is measured against the clock, not against `at`. For example, with now = 1000000,
    // a thisUpdate of 1000250 passes and 1000301 is refused.
    const time_t now = std::time(nullptr);
    if (!thisUpdate || asTimeT(thisUpdate) > now + kClockTolerance) {
        judgement.why = "the response's thisUpdate is missing or in the future";
        return judgement;
    }
    // nextUpdate is measured against `at`, with the same 300 s slack. With nextUpdate = 5000, at =
    // 5300 passes and at = 5301 is outdated. A response with no nextUpdate is never outdated here.
    judgement.nextUpdate = nextUpdate ? asTimeT(nextUpdate) : 0;
    if (nextUpdate && judgement.nextUpdate + kClockTolerance < at) {
        judgement.why = "the response is outdated (its nextUpdate has passed)";
        return judgement;
    }
    switch (status) {
    case V_OCSP_CERTSTATUS_GOOD: judgement.status = OcspVerdict::Status::good; break;
    case V_OCSP_CERTSTATUS_REVOKED:
        // A revocation after `at` does not count; a date that cannot be read does.
        judgement.status =
            revokedAt && asTimeT(revokedAt) > at ? OcspVerdict::Status::good : OcspVerdict::Status::revoked;
        break;
    // Unknown leaves status none, so check moves on to the next source.
    default: judgement.why = "the responder does not know the certificate (status unknown)"; break;
    }
    return judgement;
}

// Good responses by CertID, until their nextUpdate.
struct KeptResponse {
    std::vector<BYTE> der;
    time_t nextUpdate = 0;
};

// The map is keyed by the DER CertID made with OpenSSL's default digest. It is only touched under
// mutex.
struct KeptResponses {
    static constexpr std::size_t kMaxItems = 4096;
    std::mutex mutex;
    std::map<std::vector<BYTE>, KeptResponse> byId;
};

KeptResponses& kept()
{
    // A function-local static, built once on first use even when threads race.
    static KeptResponses responses;
    return responses;
}

// Joins reasons with "; ", with no separator before the first.
void add(std::string& why, const std::string& more) { why += (why.empty() ? "" : "; ") + more; }

}  // namespace

// Only the pointer is kept, so the caller's vector must outlive this source.
OcspSource::OcspSource(const std::vector<std::vector<BYTE>>* given, bool offline, long timeoutMs)
    : given_(given), offline_(offline), timeoutMs_(timeoutMs)
{
}

OcspVerdict OcspSource::check(X509* certificate, X509* issuer, time_t at) const
{
    OcspVerdict verdict;
    // Copies the deciding response and clears why, so a verdict with a status carries no failure
    // text from earlier sources.
    auto take = [&](const Judgement& judgement, const std::vector<BYTE>& der, DWORD source) {
        verdict.status = judgement.status;
        verdict.response = der;
        verdict.nextUpdate = judgement.nextUpdate;
        verdict.source = source;
        verdict.why.clear();
    };
    // Handed-in responses are tried in order, and the first usable one wins even if it says
    // revoked. No nonce is checked, since no request was made.
    for (std::size_t i = 0; given_ && i < given_->size(); ++i) {
        const Judgement judgement = judgeResponse((*given_)[i], certificate, issuer, at, nullptr);
        if (judgement.status != OcspVerdict::Status::none) {
            take(judgement, (*given_)[i], CERT_TRUST_REVOCATION_FROM_ADDITIONAL_STORE);
            return verdict;
        }
        // Responses about other certificates fail silently.
        if (judgement.speaksOfIt) add(verdict.why, "an OCSP response handed in: " + judgement.why);
    }
    // Offline, only the handed-in responses count. Neither the map nor the network is used.
    if (offline_) return verdict;
    const std::vector<std::string> urls = responderUrls(certificate);
    if (urls.empty()) return verdict;

    // A null digest makes OpenSSL use SHA-1. The same CertID serves as the map key and goes into
    // every request.
    CertIdPtr id(OCSP_cert_to_id(nullptr, certificate, issuer));
    const std::vector<BYTE> key = toDer(id.get(), i2d_OCSP_CERTID);
    // A null id also makes toDer return empty.
    if (!id || key.empty()) {
        ERR_clear_error();
        add(verdict.why, "no OCSP request can be made for this certificate");
        return verdict;
    }
    const time_t now = std::time(nullptr);
    {
        std::lock_guard lock(kept().mutex);
        const auto known = kept().byId.find(key);
        // A kept answer is used only before its nextUpdate by the clock. It is judged again each
        // time because `at` and the signer's validity may differ. An entry that no longer judges
        // usable stays in the map and is passed over.
        if (known != kept().byId.end() && now < known->second.nextUpdate) {
            const Judgement judgement = judgeResponse(known->second.der, certificate, issuer, at, nullptr);
            if (judgement.status != OcspVerdict::Status::none) {
                take(judgement, known->second.der, CERT_TRUST_REVOCATION_FROM_CACHE);
                return verdict;
            }
        }
    }
    // Responders are asked in the certificate's order. The first usable answer ends the loop, and
    // failures only add to why.
    for (const auto& url : urls) {
        Owned<OCSP_REQUEST, OCSP_REQUEST_free> request(OCSP_REQUEST_new());
        // add0 takes ownership, so each request gets its own copy of the CertID.
        CertIdPtr requestId(OCSP_CERTID_dup(id.get()));
        if (!request || !requestId || !OCSP_request_add0_id(request.get(), requestId.get())) {
            ERR_clear_error();
            add(verdict.why, "no OCSP request can be made for this certificate");
            return verdict;
        }
        requestId.release();  // the request owns it now
        // A random nonce of default length. judgeResponse only refuses a nonce that comes back
        // different.
        OCSP_request_add1_nonce(request.get(), nullptr, -1);
        const std::vector<BYTE> body = toDer(request.get(), i2d_OCSP_REQUEST);
        // POSTs the DER request with timeoutMs for both the connection and the whole transfer,
        // under the default reply limit.
        const HttpResult reply =
            httpTransfer(url, std::string(body.begin(), body.end()), "application/ocsp-request", timeoutMs_);
        if (!reply.ok) {
            add(verdict.why, "OCSP " + reply.error);
            continue;
        }
        const std::vector<BYTE> der(reply.body.begin(), reply.body.end());
        const Judgement judgement = judgeResponse(der, certificate, issuer, at, request.get());
        if (judgement.status == OcspVerdict::Status::none) {
            add(verdict.why, "OCSP " + url + ": " + judgement.why);
            continue;
        }
        take(judgement, der, CERT_TRUST_REVOCATION_DOWNLOADED);
        // Only good answers are kept, and only with a nextUpdate still ahead. Revoked answers and
        // those without nextUpdate (0) are fetched again each time. A full map is cleared
        // outright, and an existing key is overwritten.
        if (judgement.status == OcspVerdict::Status::good && judgement.nextUpdate > now) {
            std::lock_guard lock(kept().mutex);
            if (kept().byId.size() >= KeptResponses::kMaxItems) kept().byId.clear();
            kept().byId[key] = {der, judgement.nextUpdate};
        }
        return verdict;
    }
    // Every responder failed: status none, with each one's reason in why.
    return verdict;
}

}  // namespace cryptoapi
