/*
 * Implements a test time-stamp authority whose HTTP handler, answer(), turns each request body
 * into a DER time-stamp response built with OpenSSL's TS API. setOptions copies options under
 * mutex_, and answer holds the same lock while it builds a reply, so a test can change options
 * between requests while the server thread runs; mode_ is atomic and checked before the lock. The
 * certificate and key are reread from their PEM files on every request, and serial_ advances by
 * one for each response OpenSSL builds. Answering carries the serial counter and the fixed time
 * into OpenSSL's C callbacks.
 */
#include "tsa_server.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ts.h>

#include "cryptoapi/openssl_support.h"
#include "vexilcsp/deleter.h"

namespace testsupport {

namespace {

struct Answering {
    long* serial;
    std::optional<long long> time;
};

// Returns the counter's current value and then advances it, so with serial_ starting at 1 the
// first response gets serial 1 and the second serial 2.
ASN1_INTEGER* nextSerial(TS_RESP_CTX*, void* data)
{
    auto* answering = static_cast<Answering*>(data);
    ASN1_INTEGER* value = ASN1_INTEGER_new();
    ASN1_INTEGER_set(value, (*answering->serial)++);
    return value;
}

// Installed only when Options::time has a value, so the optional is never read empty here;
// returning 1 reports success to OpenSSL.
int fixedTime(TS_RESP_CTX*, void* data, long* seconds, long* microseconds)
{
    *seconds = static_cast<long>(*static_cast<Answering*>(data)->time);
    *microseconds = 0;
    return 1;
}

void freeCertificates(STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); }

// Every certificate of a PEM file.
Owned<STACK_OF(X509), freeCertificates> readCertificates(const std::string& path)
{
    // Reads until the first PEM read fails, which is also how end of file shows, then clears the
    // error that leaves queued; a file that cannot be opened gives an empty stack.
    Owned<STACK_OF(X509), freeCertificates> certificates(sk_X509_new_null());
    Owned<BIO, BIO_free> file(BIO_new_file(path.c_str(), "r"));
    while (file && certificates) {
        X509* certificate = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr);
        if (!certificate) break;
        sk_X509_push(certificates.get(), certificate);
    }
    ERR_clear_error();
    return certificates;
}

}  // namespace

TimeStampAuthority::TimeStampAuthority(std::string certificatePem, std::string keyPem)
    : certificatePem_(std::move(certificatePem)), keyPem_(std::move(keyPem))
{
    // The handler captures this, so the server must stop before the members answer uses are
    // destroyed.
    server_ = std::make_unique<HttpServer>([this](const HttpRequest& request) { return answer(request); });
}

// Resetting server_ first stops request handling while the mutex, options and PEM paths are still
// alive.
TimeStampAuthority::~TimeStampAuthority() { server_.reset(); }

void TimeStampAuthority::setOptions(const Options& options)
{
    std::lock_guard<std::mutex> lock(mutex_);
    options_ = options;
}

TimeStampAuthority::Options TimeStampAuthority::options() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return options_;
}

HttpReply TimeStampAuthority::answer(const HttpRequest& request)
{
    // The failure modes answer before the lock is taken and without reading any key material.
    if (mode_ == Mode::ServerError) return {500, "text/plain", "out of order"};
    if (mode_ == Mode::Garbage) return {200, "application/timestamp-reply", "not a time-stamp response"};
    std::lock_guard<std::mutex> lock(mutex_);
    const Options& o = options_;
    ensureGostEngine();
    // Empty option paths fall back to the files given at construction; a file that cannot be
    // opened leaves its BIO null, the PEM read is skipped, and the check below answers 500.
    Owned<BIO, BIO_free> certFile(BIO_new_file((o.certificatePem.empty() ? certificatePem_ : o.certificatePem).c_str(), "r"));
    Owned<BIO, BIO_free> keyFile(BIO_new_file((o.keyPem.empty() ? keyPem_ : o.keyPem).c_str(), "r"));
    Owned<X509, X509_free> certificate(certFile ? PEM_read_bio_X509(certFile.get(), nullptr, nullptr, nullptr) : nullptr);
    Owned<EVP_PKEY, EVP_PKEY_free> key(keyFile ? PEM_read_bio_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    if (!certificate || !key) return {500, "text/plain", "the TSA has no certificate or key"};

    Owned<TS_RESP_CTX, TS_RESP_CTX_free> ctx(TS_RESP_CTX_new());
    Owned<ASN1_OBJECT, ASN1_OBJECT_free> policy(OBJ_txt2obj("1.2.643.2.2.38.4", 1));
    TS_RESP_CTX_set_signer_cert(ctx.get(), certificate.get());
    TS_RESP_CTX_set_signer_key(ctx.get(), key.get());
    TS_RESP_CTX_set_signer_digest(ctx.get(), EVP_get_digestbyname(o.signerDigest.c_str()));
    TS_RESP_CTX_set_def_policy(ctx.get(), policy.get());
    TS_RESP_CTX_set_accuracy(ctx.get(), 1, 0, 0);
    // Only digests this OpenSSL build knows are added to those accepted in requests.
    for (const char* name : {"md_gost12_256", "md_gost12_512", "md_gost94", "sha256"}) {
        if (const EVP_MD* md = EVP_get_digestbyname(name)) TS_RESP_CTX_add_md(ctx.get(), md);
    }
    // SHA-1 gives the signing-certificate attribute (v1), another digest -v2.
    TS_RESP_CTX_set_ess_cert_id_digest(ctx.get(), o.essV1 ? EVP_sha1() : EVP_get_digestbyname(o.essDigest.c_str()));
    int flags = TS_ORDERING;
    if (o.namesItself) flags |= TS_TSA_NAME;
    if (o.essChain) flags |= TS_ESS_CERT_ID_CHAIN;
    TS_RESP_CTX_add_flags(ctx.get(), flags);
    // The chain file is read only when an option needs it and a path is set.
    if ((o.includesChain || o.essChain) && !o.chainPem.empty()) {
        auto chain = readCertificates(o.chainPem);
        TS_RESP_CTX_set_certs(ctx.get(), chain.get());
    }
    // answering lives on this stack frame, which is enough because the callbacks run only inside
    // TS_RESP_create_response below.
    Answering answering {&serial_, o.time};
    TS_RESP_CTX_set_serial_cb(ctx.get(), nextSerial, &answering);
    if (o.time) TS_RESP_CTX_set_time_cb(ctx.get(), fixedTime, &answering);
    Owned<BIO, BIO_free> body(BIO_new_mem_buf(request.body.data(), static_cast<int>(request.body.size())));
    Owned<TS_RESP, TS_RESP_free> response(TS_RESP_create_response(ctx.get(), body.get()));
    unsigned char* der = nullptr;
    // With a null der pointer i2d allocates the buffer itself; no response or a failed encoding
    // leaves length at zero or below, which gives an empty body and status 500.
    const int length = response ? i2d_TS_RESP(response.get(), &der) : 0;
    HttpReply reply {200, "application/timestamp-reply", std::string(reinterpret_cast<char*>(der), length > 0 ? length : 0)};
    OPENSSL_free(der);
    ERR_clear_error();
    if (length <= 0) reply.status = 500;
    return reply;
}

}  // namespace testsupport
