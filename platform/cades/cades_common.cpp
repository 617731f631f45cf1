#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>

#include "cades_internal.h"
#include "cryptoapi/openssl_support.h"
#include "cryptoapi/transport.h"
#include "vexilcsp/deleter.h"

namespace cades {

namespace {

constexpr long kTimeStampTimeoutMs = 30000;

X509_ATTRIBUTE* findUnsigned(CMS_SignerInfo* signer, const char* oid)
{
    Owned<ASN1_OBJECT, ASN1_OBJECT_free> object(OBJ_txt2obj(oid, 1));
    const int index = object ? CMS_unsigned_get_attr_by_OBJ(signer, object.get(), -1) : -1;
    return index < 0 ? nullptr : CMS_unsigned_get_attr(signer, index);
}

}  // namespace

const EVP_MD* digestByOid(const char* oid)
{
    ensureGostEngine();
    if (!oid) return nullptr;
    Owned<ASN1_OBJECT, ASN1_OBJECT_free> object(OBJ_txt2obj(oid, 1));
    const EVP_MD* md = object ? EVP_get_digestbyobj(object.get()) : nullptr;
    ERR_clear_error();
    return md;
}

der::Bytes digest(const EVP_MD* md, const der::Bytes& data)
{
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!md || !EVP_Digest(data.data(), data.size(), value, &length, md, nullptr)) return {};
    return der::Bytes(value, value + length);
}

der::Bytes signatureValue(CMS_SignerInfo* signer)
{
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
    if (!value) return {};
    const unsigned char* data = ASN1_STRING_get0_data(value);
    return der::Bytes(data, data + ASN1_STRING_length(value));
}

der::Bytes unsignedAttribute(CMS_SignerInfo* signer, const char* oid)
{
    return toDer(findUnsigned(signer, oid), i2d_X509_ATTRIBUTE);
}

der::Bytes unsignedAttributeValue(CMS_SignerInfo* signer, const char* oid)
{
    X509_ATTRIBUTE* attribute = findUnsigned(signer, oid);
    if (!attribute || X509_ATTRIBUTE_count(attribute) != 1) return {};
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    if (!value || value->type != V_ASN1_SEQUENCE) return {};
    const unsigned char* data = ASN1_STRING_get0_data(value->value.sequence);
    return der::Bytes(data, data + ASN1_STRING_length(value->value.sequence));
}

der::Bytes cadesCTimeStampInput(CMS_SignerInfo* signer)
{
    der::Bytes input = signatureValue(signer);
    for (const char* oid : {kSignatureTimeStampOid, kCertificateRefsOid, kRevocationRefsOid}) {
        const der::Bytes attribute = der::contentOf(unsignedAttribute(signer, oid));
        if (attribute.empty()) return {};
        input.insert(input.end(), attribute.begin(), attribute.end());
    }
    return input;
}

bool requestTimeStamp(const std::string& url, const EVP_MD* md, const der::Bytes& data, der::Bytes& token)
{
    const std::string service = "time-stamp service " + url + ": ";
    // TimeStampReq ::= SEQUENCE { version, messageImprint, reqPolicy OPTIONAL,
    //   nonce INTEGER OPTIONAL, certReq BOOLEAN DEFAULT FALSE, extensions OPTIONAL }
    Owned<TS_REQ, TS_REQ_free> request(TS_REQ_new());
    Owned<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free> imprint(TS_MSG_IMPRINT_new());
    Owned<X509_ALGOR, X509_ALGOR_free> algorithm(X509_ALGOR_new());
    Owned<ASN1_INTEGER, ASN1_INTEGER_free> nonce(ASN1_INTEGER_new());
    const der::Bytes hash = digest(md, data);
    unsigned char random[8];
    if (!request || !imprint || !algorithm || !nonce || hash.empty() || RAND_bytes(random, sizeof random) != 1)
        return fail(ERROR_NOT_ENOUGH_MEMORY, "cannot build a time-stamp request: " + takeOpenSslErrors());
    random[0] &= 0x7F;  // a positive nonce
    Owned<BIGNUM, BN_free> nonceValue(BN_bin2bn(random, sizeof random, nullptr));
    X509_ALGOR_set_md(algorithm.get(), md);
    if (!TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) ||
        !TS_MSG_IMPRINT_set_msg(imprint.get(), const_cast<unsigned char*>(hash.data()), static_cast<int>(hash.size())) ||
        !TS_REQ_set_version(request.get(), 1) || !TS_REQ_set_msg_imprint(request.get(), imprint.get()) ||
        !BN_to_ASN1_INTEGER(nonceValue.get(), nonce.get()) || !TS_REQ_set_nonce(request.get(), nonce.get()) ||
        !TS_REQ_set_cert_req(request.get(), 1))
        return fail(ERROR_NOT_ENOUGH_MEMORY, "cannot build a time-stamp request: " + takeOpenSslErrors());
    const der::Bytes encoded = toDer(request.get(), i2d_TS_REQ);
    const std::string body(encoded.begin(), encoded.end());

    const HttpResult reply = httpTransfer(url, body, "application/timestamp-query", kTimeStampTimeoutMs);
    if (!reply.ok)
        return fail(reply.status ? CADES_E_TSP_REPLY : static_cast<DWORD>(reply.winError),
                    "time-stamp service " + reply.error);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(reply.body.data());
    Owned<TS_RESP, TS_RESP_free> response(d2i_TS_RESP(nullptr, &p, static_cast<long>(reply.body.size())));
    if (!response) {
        ERR_clear_error();
        return fail(CADES_E_TSP_REPLY, service + "the reply is not a time-stamp response");
    }
    // The reply must answer this request: status, version, imprint and nonce.
    // The token's signer is judged below, by our own rules.
    Owned<TS_VERIFY_CTX, TS_VERIFY_CTX_free> verify(TS_REQ_to_TS_VERIFY_CTX(request.get(), nullptr));
    if (verify) TS_VERIFY_CTX_set_flags(verify.get(), TS_VFY_VERSION | TS_VFY_IMPRINT | TS_VFY_NONCE);
    if (!verify || TS_RESP_verify_response(verify.get(), response.get()) != 1)
        return fail(CADES_E_TSP_REPLY, service + "the reply does not answer the request: " + takeOpenSslErrors());
    token = toDer(TS_RESP_get_token(response.get()), i2d_PKCS7);
    if (token.empty()) return fail(CADES_E_TSP_REPLY, service + "the reply holds no token");
    // Never put a token into a signature that its verification would refuse.
    if (!checkTimeStampToken(token, data, nullptr))
        return fail(CADES_E_TSP_REPLY, service + "the token's signature does not verify");
    return true;
}

bool signingCertificateNames(const ASN1_TYPE* v1, const ASN1_TYPE* v2, X509* certificate)
{
    auto sequence = [](const ASN1_TYPE* value, long& length) -> const unsigned char* {
        if (!value || value->type != V_ASN1_SEQUENCE) return nullptr;
        length = ASN1_STRING_length(value->value.sequence);
        return ASN1_STRING_get0_data(value->value.sequence);
    };
    Owned<STACK_OF(X509), [](STACK_OF(X509)* s) { sk_X509_free(s); }> chain(sk_X509_new_null());
    if (!chain || !certificate || !sk_X509_push(chain.get(), certificate)) return false;
    long length = 0;
    bool ok = false;
    if (const unsigned char* p = sequence(v2, length)) {
        Owned<ESS_SIGNING_CERT_V2, ESS_SIGNING_CERT_V2_free> cert(d2i_ESS_SIGNING_CERT_V2(nullptr, &p, length));
        ok = cert && OSSL_ESS_check_signing_certs(nullptr, cert.get(), chain.get(), 1) > 0;
    } else if (const unsigned char* q = sequence(v1, length)) {
        Owned<ESS_SIGNING_CERT, ESS_SIGNING_CERT_free> cert(d2i_ESS_SIGNING_CERT(nullptr, &q, length));
        ok = cert && OSSL_ESS_check_signing_certs(cert.get(), nullptr, chain.get(), 1) > 0;
    }
    ERR_clear_error();
    return ok;
}

bool checkTimeStampToken(const der::Bytes& token, const der::Bytes& data, FILETIME* genTime)
{
    const unsigned char* p = token.data();
    Owned<PKCS7, PKCS7_free> pkcs7(d2i_PKCS7(nullptr, &p, static_cast<long>(token.size())));
    if (!pkcs7 || p != token.data() + token.size()) {
        ERR_clear_error();
        return false;
    }
    // The token's own signature, by the certificate inside it.
    Owned<BIO, BIO_free> out(BIO_new(BIO_s_null()));
    bool signedWell = PKCS7_verify(pkcs7.get(), nullptr, nullptr, nullptr, out.get(), PKCS7_NOVERIFY) == 1;
    if (signedWell) {
        // The certificate it carries is not signed by the token: its
        // signing-certificate attribute must name it.
        Owned<STACK_OF(X509), [](STACK_OF(X509)* s) { sk_X509_free(s); }> signers(
            PKCS7_get0_signers(pkcs7.get(), nullptr, 0));
        STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(pkcs7.get());
        PKCS7_SIGNER_INFO* si = infos ? sk_PKCS7_SIGNER_INFO_value(infos, 0) : nullptr;
        signedWell = signers && si && sk_X509_num(signers.get()) == 1 &&
                     signingCertificateNames(PKCS7_get_signed_attribute(si, NID_id_smime_aa_signingCertificate),
                                             PKCS7_get_signed_attribute(si, NID_id_smime_aa_signingCertificateV2),
                                             sk_X509_value(signers.get(), 0));
    }
    Owned<TS_TST_INFO, TS_TST_INFO_free> info(signedWell ? PKCS7_to_TS_TST_INFO(pkcs7.get()) : nullptr);
    ERR_clear_error();
    if (!info) return false;
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    const X509_ALGOR* algorithm = TS_MSG_IMPRINT_get_algo(imprint);
    const EVP_MD* md = algorithm ? EVP_get_digestbyobj(algorithm->algorithm) : nullptr;
    const ASN1_OCTET_STRING* value = TS_MSG_IMPRINT_get_msg(imprint);
    const der::Bytes expected = digest(md, data);
    if (expected.empty() || !value || static_cast<std::size_t>(ASN1_STRING_length(value)) != expected.size() ||
        !std::equal(expected.begin(), expected.end(), ASN1_STRING_get0_data(value)))
        return false;
    if (genTime) *genTime = asn1TimeToFileTime(TS_TST_INFO_get_time(info.get()));
    return true;
}

BIO* piecesBio(DWORD count, const BYTE* pieces[], const DWORD lengths[], std::string& storage)
{
    if (count == 1) return BIO_new_mem_buf(pieces[0], static_cast<int>(lengths[0]));
    for (DWORD i = 0; i < count; ++i) storage.append(reinterpret_cast<const char*>(pieces[i]), lengths[i]);
    return BIO_new_mem_buf(storage.data(), static_cast<int>(storage.size()));
}


}  // namespace cades
