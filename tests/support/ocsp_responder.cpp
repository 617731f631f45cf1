/*
 * Answers OCSP requests posted to an HttpServer. It decodes the request, finds each certificate's
 * issuer among the PKI's ca.pem and root.pem, and looks each serial up in that issuer's openssl ca
 * index. It then returns a BasicOCSPResponse signed with the issuer's key or a chosen responder's.
 * The mode, read once per request from an atomic, bends the status, the times, the nonce or the
 * signer; the validity is shared with setValidity under mutex_. Every PKI file is read again on
 * each request.
 */
#include "ocsp_responder.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "cryptoapi/openssl_support.h"
#include "vexilcsp/deleter.h"

namespace testsupport {

namespace {

using X509Ptr = Owned<X509, X509_free>;
using KeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;
using TimePtr = Owned<ASN1_TIME, ASN1_TIME_free>;

// A missing file or a file with no PEM certificate gives a null pointer, which callers treat as
// not found.
X509Ptr readCertificate(const std::string& path)
{
    Owned<BIO, BIO_free> file(BIO_new_file(path.c_str(), "r"));
    X509Ptr certificate(file ? PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    return certificate;
}

KeyPtr readKey(const std::string& path)
{
    Owned<BIO, BIO_free> file(BIO_new_file(path.c_str(), "r"));
    KeyPtr key(file ? PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    return key;
}

struct Entry {
    // Unknown is what a serial missing from the index, or an index that cannot be opened, reports.
    int status = V_OCSP_CERTSTATUS_UNKNOWN;
    std::string revokedAt;  // UTCTime text of openssl ca's database
};

// One serial's line of an openssl ca database:
// status, expiry, revocation[,reason], serial (hex), file, subject.
Entry lookUp(const std::string& index, const ASN1_INTEGER* serial)
{
    // Serials compare as numbers, so the index's hex text matches whatever its leading zeros or
    // letter case.
    Owned<BIGNUM, BN_free> wanted(ASN1_INTEGER_to_BN(serial, nullptr));
    std::ifstream in(index);
    std::string line;
    // Lines with fewer than four tab-separated fields, or with a serial that is not hex, are
    // skipped; a matching line whose status is neither V nor R is skipped too, so that serial ends
    // up unknown unless a later line matches.
    while (wanted && std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.size() < 4) continue;
        BIGNUM* raw = nullptr;
        if (!BN_hex2bn(&raw, fields[3].c_str())) continue;
        Owned<BIGNUM, BN_free> number(raw);
        if (BN_cmp(number.get(), wanted.get()) != 0) continue;
        if (fields[0] == "V") return {V_OCSP_CERTSTATUS_GOOD, {}};
        // The revocation field may carry a reason after a comma; only the time before it is kept,
        // for ASN1_TIME_set_string.
        if (fields[0] == "R") return {V_OCSP_CERTSTATUS_REVOKED, fields[2].substr(0, fields[2].find(','))};
    }
    return {};
}

// A fresh ASN1_TIME of now plus seconds; negative seconds land in the past.
TimePtr timeFromNow(long seconds) { return TimePtr(X509_gmtime_adj(nullptr, seconds)); }

}  // namespace

OcspResponder::OcspResponder(std::string pki) : pki_(std::move(pki))
{
    // Built in the body, after pki_ is set, since the handler reads pki_ from the first request
    // on.
    server_ = std::make_unique<HttpServer>([this](const HttpRequest& request) { return answer(request); });
}

// Stopping the server first joins its thread, so no answer is still running while the other
// members are destroyed.
OcspResponder::~OcspResponder() { server_.reset(); }

void OcspResponder::setValidity(std::optional<long> seconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    validity_ = seconds;
}

HttpReply OcspResponder::answer(const HttpRequest& request)
{
    // Copied once, so a setMode during the request cannot mix two modes in one answer.
    const Mode mode = mode_;
    if (mode == Mode::Down) return {0, "", ""};
    if (mode == Mode::Garbage) return {200, "application/ocsp-response", "this is no OCSP response"};
    std::optional<long> validity;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        validity = validity_;
    }
    ensureGostEngine();
    const auto* p = reinterpret_cast<const unsigned char*>(request.body.data());
    Owned<OCSP_REQUEST, OCSP_REQUEST_free> ocspRequest(
        d2i_OCSP_REQUEST(nullptr, &p, static_cast<long>(request.body.size())));
    ERR_clear_error();
    // An unsuccessful OCSPResponse: a status and no body.
    auto refuse = [](int status) {
        Owned<OCSP_RESPONSE, OCSP_RESPONSE_free> response(OCSP_response_create(status, nullptr));
        const auto der = toDer(response.get(), i2d_OCSP_RESPONSE);
        return HttpReply {200, "application/ocsp-response", std::string(der.begin(), der.end())};
    };
    // A request that does not decode, or that holds no single request, is answered as malformed.
    if (!ocspRequest || OCSP_request_onereq_count(ocspRequest.get()) < 1)
        return refuse(OCSP_RESPONSE_STATUS_MALFORMEDREQUEST);

    Owned<OCSP_BASICRESP, OCSP_BASICRESP_free> basic(OCSP_BASICRESP_new());
    std::string issuerName;
    for (int i = 0; i < OCSP_request_onereq_count(ocspRequest.get()); ++i) {
        OCSP_CERTID* id = OCSP_onereq_get0_id(OCSP_request_onereq_get0(ocspRequest.get(), i));
        ASN1_OBJECT* mdObject = nullptr;
        ASN1_INTEGER* serial = nullptr;
        OCSP_id_get0_info(nullptr, &mdObject, nullptr, &serial, id);
        // The responder's own CertID is built with the request's hash algorithm, so the name and
        // key hashes compare like for like; an unknown algorithm gives a null md and so no match.
        const EVP_MD* md = EVP_get_digestbyobj(mdObject);
        std::string found;
        for (const char* name : {"ca", "root"}) {
            X509Ptr issuer = readCertificate(pki_ + "/" + name + ".pem");
            Owned<OCSP_CERTID, OCSP_CERTID_free> own(issuer && md ? OCSP_cert_to_id(md, nullptr, issuer.get())
                                                                  : nullptr);
            // OCSP_id_issuer_cmp compares the hash algorithm, the issuer name hash and the key
            // hash, not the serial; ca.pem is tried before root.pem.
            if (own && OCSP_id_issuer_cmp(own.get(), id) == 0) found = name;
            if (!found.empty()) break;
        }
        ERR_clear_error();
        // A single certificate of an unknown issuer refuses the whole request.
        if (found.empty()) return refuse(OCSP_RESPONSE_STATUS_UNAUTHORIZED);
        // The first single request's issuer decides the signer for the whole response.
        if (issuerName.empty()) issuerName = found;
        Entry entry = lookUp(pki_ + "/ocsp/" + found + ".index", serial);
        // Unknown mode drops the database answer, including any revocation time.
        if (mode == Mode::Unknown) entry = {};
        TimePtr revokedAt;
        if (mode == Mode::Revoked) {
            entry.status = V_OCSP_CERTSTATUS_REVOKED;
            // 86400 seconds before now: revoked a day ago, whatever the database says.
            revokedAt = timeFromNow(-86400);
        } else if (entry.status == V_OCSP_CERTSTATUS_REVOKED) {
            revokedAt.reset(ASN1_TIME_new());
            ASN1_TIME_set_string(revokedAt.get(), entry.revokedAt.c_str());
        }
        const bool stale = mode == Mode::Stale;
        TimePtr thisUpdate = timeFromNow(stale ? -10 * 86400 : 0);
        // Stale: thisUpdate ten days and nextUpdate five days in the past; otherwise nextUpdate is
        // validity seconds ahead, or left out when no validity is set.
        TimePtr nextUpdate = stale ? timeFromNow(-5 * 86400) : validity ? timeFromNow(*validity) : nullptr;
        if (!OCSP_basic_add1_status(basic.get(), id, entry.status,
                                    entry.status == V_OCSP_CERTSTATUS_REVOKED ? OCSP_REVOKED_STATUS_KEYCOMPROMISE : 0,
                                    revokedAt.get(), thisUpdate.get(), nextUpdate.get()))
            return {500, "text/plain", "cannot add a status"};
    }
    // Otherwise the request's nonce is copied back.
    if (mode == Mode::WrongNonce)
        OCSP_basic_add1_nonce(basic.get(), nullptr, -1);  // random, as a replayed answer carries another
    else
        OCSP_copy_nonce(basic.get(), ocspRequest.get());

    std::string certificate = pki_ + "/" + issuerName + ".pem", key = pki_ + "/keys/" + issuerName + ".key.pem";
    // Delegated changes the signer only for certificates of ca; for root's certificates the root
    // still signs, since the other branches do not match either.
    if (mode == Mode::Delegated && issuerName == "ca") {
        certificate = pki_ + "/extra/ocsp.pem";
        key = pki_ + "/keys/ocsp.key.pem";
    } else if (mode == Mode::WrongSigner) {
        certificate = pki_ + "/extra/tsa.pem";
        key = pki_ + "/keys/tsa.key.pem";
    } else if (mode == Mode::ForeignResponder) {
        certificate = pki_ + "/extra/ocspstranger.pem";
        key = pki_ + "/keys/ocspstranger.key.pem";
    }
    X509Ptr signer = readCertificate(certificate);
    KeyPtr signerKey = readKey(key);
    // A missing certificate or key file, or a failed signature, gives HTTP 500 rather than an OCSP
    // error status.
    if (!signer || !signerKey ||
        !OCSP_basic_sign(basic.get(), signer.get(), signerKey.get(), EVP_get_digestbyname("md_gost12_256"), nullptr,
                         0)) {
        ERR_clear_error();
        return {500, "text/plain", "the responder cannot sign"};
    }
    Owned<OCSP_RESPONSE, OCSP_RESPONSE_free> response(
        OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get()));
    unsigned char* der = nullptr;
    // i2d allocates der when given a null pointer; a failed encoding leaves length non-positive,
    // and the reply becomes a 500 with an empty body.
    const int length = response ? i2d_OCSP_RESPONSE(response.get(), &der) : 0;
    HttpReply reply {200, "application/ocsp-response",
                     std::string(reinterpret_cast<char*>(der), length > 0 ? length : 0)};
    OPENSSL_free(der);
    ERR_clear_error();
    if (length <= 0) reply.status = 500;
    return reply;
}

}  // namespace testsupport
