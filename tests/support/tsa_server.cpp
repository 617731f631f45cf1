#include "tsa_server.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ts.h>


#include "cryptoapi/openssl_support.h"
#include "vexilcsp/deleter.h"

namespace testsupport {

struct TimeStampAuthority::Signer {
    Owned<X509, X509_free> certificate;
    Owned<EVP_PKEY, EVP_PKEY_free> key;
    long serial = 1;
};

namespace {

ASN1_INTEGER* nextSerial(TS_RESP_CTX*, void* data)
{
    auto* serial = static_cast<long*>(data);
    ASN1_INTEGER* value = ASN1_INTEGER_new();
    ASN1_INTEGER_set(value, (*serial)++);
    return value;
}

}  // namespace

TimeStampAuthority::TimeStampAuthority(std::string certificatePem, std::string keyPem)
    : certificatePem_(std::move(certificatePem)), keyPem_(std::move(keyPem))
{
    server_ = std::make_unique<HttpServer>([this](const HttpRequest& request) { return answer(request); });
}

bool TimeStampAuthority::loadSigner()
{
    if (signer_) return true;
    ensureGostEngine();
    auto signer = std::make_unique<Signer>();
    Owned<BIO, BIO_free> certFile(BIO_new_file(certificatePem_.c_str(), "r"));
    Owned<BIO, BIO_free> keyFile(BIO_new_file(keyPem_.c_str(), "r"));
    if (certFile) signer->certificate.reset(PEM_read_bio_X509(certFile.get(), nullptr, nullptr, nullptr));
    if (keyFile) signer->key.reset(PEM_read_bio_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    if (!signer->certificate || !signer->key) return false;
    signer_ = std::move(signer);
    return true;
}

TimeStampAuthority::~TimeStampAuthority() { server_.reset(); }

HttpReply TimeStampAuthority::answer(const HttpRequest& request)
{
    if (mode_ == Mode::ServerError) return {500, "text/plain", "out of order"};
    if (mode_ == Mode::Garbage) return {200, "application/timestamp-reply", "not a time-stamp response"};
    if (!loadSigner()) return {500, "text/plain", "the TSA has no certificate or key"};

    Owned<TS_RESP_CTX, TS_RESP_CTX_free> ctx(TS_RESP_CTX_new());
    Owned<ASN1_OBJECT, ASN1_OBJECT_free> policy(OBJ_txt2obj("1.2.643.2.2.38.4", 1));
    TS_RESP_CTX_set_signer_cert(ctx.get(), signer_->certificate.get());
    TS_RESP_CTX_set_signer_key(ctx.get(), signer_->key.get());
    TS_RESP_CTX_set_signer_digest(ctx.get(), EVP_get_digestbyname("md_gost12_256"));
    TS_RESP_CTX_set_def_policy(ctx.get(), policy.get());
    for (const char* name : {"md_gost12_256", "md_gost12_512", "md_gost94", "sha256"}) {
        if (const EVP_MD* md = EVP_get_digestbyname(name)) TS_RESP_CTX_add_md(ctx.get(), md);
    }
    TS_RESP_CTX_set_serial_cb(ctx.get(), nextSerial, &signer_->serial);
    Owned<BIO, BIO_free> body(BIO_new_mem_buf(request.body.data(), static_cast<int>(request.body.size())));
    Owned<TS_RESP, TS_RESP_free> response(TS_RESP_create_response(ctx.get(), body.get()));
    unsigned char* der = nullptr;
    const int length = response ? i2d_TS_RESP(response.get(), &der) : 0;
    HttpReply reply {200, "application/timestamp-reply", std::string(reinterpret_cast<char*>(der), length > 0 ? length : 0)};
    OPENSSL_free(der);
    ERR_clear_error();
    if (length <= 0) reply.status = 500;
    return reply;
}

}  // namespace testsupport
