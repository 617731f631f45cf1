/*
 * Helpers for building and checking CAdES signatures, combining OpenSSL parsing with a
 * CryptoAPI-style chain engine. They cover digest lookup by OID, reading the signature value and
 * unsigned attributes of a CMS SignerInfo, assembling the CAdES-C time-stamp input, and matching
 * ESS signing-certificate attributes against a certificate. requestTimeStamp builds a request,
 * sends it over HTTP, and passes the returned token through checkTimeStampToken and then
 * judgeCertificate. A token therefore goes into a signature only after the same checks that
 * verification applies. judgeCertificate can also collect the chain's certificates, CRLs and OCSP
 * responses into ChainValues. Failed OpenSSL lookups whose result is already tested clear the
 * error queue, so later takeOpenSslErrors calls report only their own errors.
 */
#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>

#include "cades_internal.h"
#include "cryptoapi/wincrypt.h"
#include "cryptoapi/openssl_support.h"
#include "cryptoapi/transport.h"
#include "vexilcsp/deleter.h"

namespace cades {

namespace {

// Passed to httpTransfer for each time-stamp request: 30000 ms, that is 30 seconds.
constexpr long kTimeStampTimeoutMs = 30000;

// Finds the first unsigned attribute of that type; index -1 starts the search at the beginning.
// OBJ_txt2obj with no_name 1 accepts only dotted numeric OIDs. The result belongs to the signer,
// and is null when the OID cannot be parsed or the attribute is absent.
X509_ATTRIBUTE* findUnsigned(CMS_SignerInfo* signer, const char* oid)
{
    Owned<ASN1_OBJECT, ASN1_OBJECT_free> object(OBJ_txt2obj(oid, 1));
    const int index = object ? CMS_unsigned_get_attr_by_OBJ(signer, object.get(), -1) : -1;
    return index < 0 ? nullptr : CMS_unsigned_get_attr(signer, index);
}

}  // namespace

// Null for a null or unparsable OID, or for one naming no known digest. Such a miss is an expected
// answer, so its error is dropped from the queue.
const EVP_MD* digestByOid(const char* oid)
{
    ensureGostEngine();
    if (!oid) return nullptr;
    Owned<ASN1_OBJECT, ASN1_OBJECT_free> object(OBJ_txt2obj(oid, 1));
    const EVP_MD* md = object ? EVP_get_digestbyobj(object.get()) : nullptr;
    ERR_clear_error();
    return md;
}

// The buffer has EVP_MAX_MD_SIZE bytes, so any digest fits; SHA-256, for example, yields 32 bytes.
// Empty on a null md or a digest failure, and callers test for empty.
der::Bytes digest(const EVP_MD* md, const der::Bytes& data)
{
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!md || !EVP_Digest(data.data(), data.size(), value, &length, md, nullptr)) return {};
    return der::Bytes(value, value + length);
}

// The raw octets of the SignerInfo's signature OCTET STRING, without its tag and length; empty
// when there is none.
der::Bytes signatureValue(CMS_SignerInfo* signer)
{
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
    if (!value) return {};
    const unsigned char* data = ASN1_STRING_get0_data(value);
    return der::Bytes(data, data + ASN1_STRING_length(value));
}

// The whole Attribute (type plus SET of values) in DER. cadesCTimeStampInput treats an empty
// result as a missing attribute.
der::Bytes unsignedAttribute(CMS_SignerInfo* signer, const char* oid)
{
    return toDer(findUnsigned(signer, oid), i2d_X509_ATTRIBUTE);
}

// Accepts only an attribute with exactly one value, and only when that value is a SEQUENCE.
// OpenSSL keeps such a value as its complete encoding, so the bytes returned can be handed to a
// d2i function.
der::Bytes unsignedAttributeValue(CMS_SignerInfo* signer, const char* oid)
{
    X509_ATTRIBUTE* attribute = findUnsigned(signer, oid);
    if (!attribute || X509_ATTRIBUTE_count(attribute) != 1) return {};
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    if (!value || value->type != V_ASN1_SEQUENCE) return {};
    const unsigned char* data = ASN1_STRING_get0_data(value->value.sequence);
    return der::Bytes(data, data + ASN1_STRING_length(value->value.sequence));
}

// The CAdES-C time-stamp input: the signature value, then the signature time-stamp, the
// certificate refs and the revocation refs, in that fixed order. If any of the three attributes is
// missing, the whole result is empty, so a partial input is never hashed.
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

// Asks url for a time-stamp over data's digest. On success, token receives the PKCS#7 token in DER
// and tsaValues may receive the TSA chain's values. Every failure returns through fail with an
// error code and a message that names the service.
bool requestTimeStamp(const std::string& url, const EVP_MD* md, const der::Bytes& data, der::Bytes& token,
                      ChainValues* tsaValues)
{
    // Prefix for the messages of later failures, naming the URL.
    const std::string service = "time-stamp service " + url + ": ";
    // TimeStampReq ::= SEQUENCE { version, messageImprint, reqPolicy OPTIONAL,
    //   nonce INTEGER OPTIONAL, certReq BOOLEAN DEFAULT FALSE, extensions OPTIONAL }
    Owned<TS_REQ, TS_REQ_free> request(TS_REQ_new());
    Owned<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free> imprint(TS_MSG_IMPRINT_new());
    Owned<X509_ALGOR, X509_ALGOR_free> algorithm(X509_ALGOR_new());
    Owned<ASN1_INTEGER, ASN1_INTEGER_free> nonce(ASN1_INTEGER_new());
    const der::Bytes hash = digest(md, data);
    // Eight random bytes become the nonce, so the reply can be tied to this request.
    unsigned char random[8];
    // An allocation failure, an empty digest (from a null md) and an RNG failure are all reported
    // with the same code.
    if (!request || !imprint || !algorithm || !nonce || hash.empty() || RAND_bytes(random, sizeof random) != 1)
        return fail(ERROR_NOT_ENOUGH_MEMORY, "cannot build a time-stamp request: " + takeOpenSslErrors());
    // Clearing the top bit keeps the INTEGER positive; a first byte of 0xC3, for example, becomes
    // 0x43.
    random[0] &= 0x7F;  // a positive nonce
    Owned<BIGNUM, BN_free> nonceValue(BN_bin2bn(random, sizeof random, nullptr));
    // The setters below copy the algorithm, imprint and nonce into their parents. The local owners
    // therefore still free the originals. certReq 1 asks the TSA to include its certificate, which
    // checkTimeStampToken needs.
    X509_ALGOR_set_md(algorithm.get(), md);
    if (!TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) ||
        !TS_MSG_IMPRINT_set_msg(imprint.get(), const_cast<unsigned char*>(hash.data()), static_cast<int>(hash.size())) ||
        !TS_REQ_set_version(request.get(), 1) || !TS_REQ_set_msg_imprint(request.get(), imprint.get()) ||
        !BN_to_ASN1_INTEGER(nonceValue.get(), nonce.get()) || !TS_REQ_set_nonce(request.get(), nonce.get()) ||
        !TS_REQ_set_cert_req(request.get(), 1))
        return fail(ERROR_NOT_ENOUGH_MEMORY, "cannot build a time-stamp request: " + takeOpenSslErrors());
    // The DER of the request is the HTTP body.
    const der::Bytes encoded = toDer(request.get(), i2d_TS_REQ);
    const std::string body(encoded.begin(), encoded.end());

    // On failure, a nonzero HTTP status means the service answered badly; otherwise the
    // transport's own error code is returned.
    const HttpResult reply = httpTransfer(url, body, "application/timestamp-query", kTimeStampTimeoutMs);
    if (!reply.ok)
        return fail(reply.status ? CADES_E_TSP_REPLY : static_cast<DWORD>(reply.winError),
                    "time-stamp service " + reply.error);
    // d2i_TS_RESP reads from a copy of the pointer, so reply.body itself is untouched.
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
    // The token is the PKCS#7 ContentInfo carried in the response.
    token = toDer(TS_RESP_get_token(response.get()), i2d_PKCS7);
    if (token.empty()) return fail(CADES_E_TSP_REPLY, service + "the reply holds no token");
    // Never put a token into a signature that its verification would refuse.
    TimeStampFacts facts;
    std::string why;
    // The same data is hashed again inside the check, so an imprint mismatch is caught here as
    // well.
    if (!checkTimeStampToken(token, data, facts, why)) return fail(CADES_E_TSP_REPLY, service + why);
    // The pointers are borrowed from facts.certificates and stay valid while facts lives.
    std::vector<X509*> carried;
    for (int i = 0; i < sk_X509_num(facts.certificates.get()); ++i) carried.push_back(sk_X509_value(facts.certificates.get(), i));
    // The TSA is judged at the token's own genTime, online, with no extra CRLs or OCSP responses.
    // A nonzero status is the failure's code.
    if (const DWORD status = judgeCertificate(facts.tsa.get(), carried, {}, {}, &facts.genTime, false, why, tsaValues))
        return fail(status, service + "the time-stamp authority is not trusted: " + why);
    return true;
}

namespace {

// The certificate's DER hashed by md equals hash.
bool certHashIs(X509* certificate, const EVP_MD* md, const ASN1_OCTET_STRING* hash)
{
    // False for a missing hash or a failed digest. Lengths are compared before std::equal, so a
    // short hash is never read past its end.
    const der::Bytes value = digest(md, toDer(certificate, i2d_X509));
    return hash && !value.empty() && static_cast<std::size_t>(ASN1_STRING_length(hash)) == value.size() &&
           std::equal(value.begin(), value.end(), ASN1_STRING_get0_data(hash));
}

// IssuerSerial, when given, names the certificate's issuer and serial.
bool issuerSerialFits(const CADES_ISSUER_SERIAL* issuerSerial, X509* certificate)
{
    // A missing IssuerSerial is optional and accepted. Otherwise the serial must match, and at
    // least one directoryName among the GeneralNames must equal the issuer; other name forms are
    // ignored.
    if (!issuerSerial) return true;
    if (ASN1_INTEGER_cmp(issuerSerial->serial, X509_get0_serialNumber(certificate)) != 0) return false;
    for (int i = 0; i < sk_GENERAL_NAME_num(issuerSerial->issuer); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(issuerSerial->issuer, i);
        if (name->type == GEN_DIRNAME && X509_NAME_cmp(name->d.directoryName, X509_get_issuer_name(certificate)) == 0)
            return true;
    }
    return false;
}

// length is written only when a SEQUENCE is found. Null for a missing or non-SEQUENCE value.
const unsigned char* sequenceBytes(const ASN1_TYPE* value, long& length)
{
    if (!value || value->type != V_ASN1_SEQUENCE) return nullptr;
    length = ASN1_STRING_length(value->value.sequence);
    return ASN1_STRING_get0_data(value->value.sequence);
}

// A GeneralName as text, for messages.
std::string nameText(const GENERAL_NAME* name)
{
    // RFC 2253 output without ASN1_STRFLGS_ESC_MSB, so UTF-8 characters print as themselves
    // instead of as escapes. Empty when nothing was printed.
    Owned<BIO, BIO_free> out(BIO_new(BIO_s_mem()));
    if (name->type == GEN_DIRNAME)
        X509_NAME_print_ex(out.get(), name->d.directoryName, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    else
        GENERAL_NAME_print(out.get(), const_cast<GENERAL_NAME*>(name));
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// The token's tsa field must name its signer: the subject, or one of its
// subject alternative names.
bool tsaNameFits(const GENERAL_NAME* name, X509* certificate)
{
    // A directoryName may equal the subject. Otherwise any subject alternative name equal to it
    // under GENERAL_NAME_cmp is enough.
    if (name->type == GEN_DIRNAME && X509_NAME_cmp(name->d.directoryName, X509_get_subject_name(certificate)) == 0)
        return true;
    Owned<GENERAL_NAMES, GENERAL_NAMES_free> alternatives(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; alternatives && i < sk_GENERAL_NAME_num(alternatives.get()); ++i)
        if (GENERAL_NAME_cmp(const_cast<GENERAL_NAME*>(name), sk_GENERAL_NAME_value(alternatives.get(), i)) == 0)
            return true;
    return false;
}

// One-argument wrappers so that Owned and Deleter can release CryptoAPI handles.
void closeStore(HCERTSTORE store) { CertCloseStore(store, 0); }
void freeChainContext(const CERT_CHAIN_CONTEXT* chain) { CertFreeCertificateChain(chain); }
void freeContext(const CERT_CONTEXT* context) { CertFreeCertificateContext(context); }

// The common name of a chain element, for messages; "?" when its encoding does not parse as X.509.
std::string contextName(PCCERT_CONTEXT context)
{
    const unsigned char* p = context->pbCertEncoded;
    X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(context->cbCertEncoded)));
    ERR_clear_error();
    return x509 ? commonName(x509.get()) : std::string("?");
}

}  // namespace

// Frees the stack and drops one reference from each certificate in it.
void freeX509Stack(STACK_OF(X509)* stack) { sk_X509_pop_free(stack, X509_free); }

// Accepts an AlgorithmIdentifier that is either the key's own algorithm, or a combined signature
// OID whose key part is the key's algorithm. For example, sha256WithRSAEncryption splits into
// sha256 and rsaEncryption and fits an RSA key. An unknown OID gives NID_undef and is refused.
bool signatureAlgorithmFits(const X509_ALGOR* signatureAlgorithm, X509* certificate)
{
    EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate) : nullptr;
    ERR_clear_error();
    if (!signatureAlgorithm || !key) return false;
    const int algorithm = OBJ_obj2nid(signatureAlgorithm->algorithm);
    const int keyType = EVP_PKEY_get_base_id(key);
    int digest = NID_undef, keyOfSignature = NID_undef;
    const bool isSignatureId = OBJ_find_sigid_algs(algorithm, &digest, &keyOfSignature) == 1;
    return algorithm != NID_undef && (algorithm == keyType || (isSignatureId && keyOfSignature == keyType));
}

// At least one of the two attributes must be present, and each one present must name the
// certificate. Only the first ESSCertID of each is compared. why gets the reason for the first
// check that fails.
bool signingCertificateNames(const ASN1_TYPE* v1, const ASN1_TYPE* v2, X509* certificate, std::string& why)
{
    // One length variable serves both lookups, so each result is copied out before the next call.
    long length = 0;
    const unsigned char* p1 = sequenceBytes(v1, length);
    const long length1 = length;
    const unsigned char* p2 = sequenceBytes(v2, length);
    const long length2 = length;
    if (!certificate || (!p1 && !p2)) {
        why = "no signing-certificate attribute";
        return false;
    }
    if (p2) {
        Owned<CADES_SIGNING_CERT_V2, CADES_SIGNING_CERT_V2_free> attribute(
            d2i_CADES_SIGNING_CERT_V2(nullptr, &p2, length2));
        ERR_clear_error();
        const CADES_ESS_CERT_ID_V2* id =
            attribute ? sk_CADES_ESS_CERT_ID_V2_value(attribute->certs, 0) : nullptr;
        if (!id) {
            why = "the signing-certificate-v2 attribute cannot be read";
            return false;
        }
        // When hashAlgorithm is given, the digest it names replaces this default; an unknown name
        // is refused below.
        const EVP_MD* md = EVP_sha256();  // the DEFAULT
        if (id->hashAlgorithm) {
            ensureGostEngine();
            md = EVP_get_digestbyobj(id->hashAlgorithm->algorithm);
            ERR_clear_error();
        }
        if (!md) {
            why = "the signing-certificate-v2 attribute uses a digest that is not known";
            return false;
        }
        if (!certHashIs(certificate, md, id->hash) || !issuerSerialFits(id->issuerSerial, certificate)) {
            why = "the signing-certificate-v2 attribute names another certificate";
            return false;
        }
    }
    if (p1) {
        // Version 1 always hashes with SHA-1.
        Owned<CADES_SIGNING_CERT, CADES_SIGNING_CERT_free> attribute(d2i_CADES_SIGNING_CERT(nullptr, &p1, length1));
        ERR_clear_error();
        const CADES_ESS_CERT_ID* id = attribute ? sk_CADES_ESS_CERT_ID_value(attribute->certs, 0) : nullptr;
        if (!id) {
            why = "the signing-certificate attribute cannot be read";
            return false;
        }
        if (!certHashIs(certificate, EVP_sha1(), id->hash) || !issuerSerialFits(id->issuerSerial, certificate)) {
            why = "the signing-certificate attribute names another certificate";
            return false;
        }
    }
    return true;
}

// Parses the token and checks, in order: its signature, its single signer, the CMS versions, the
// ESS binding of the carried certificate, the algorithm-to-key fit, the time-stamping purpose, and
// the imprint over data. It then checks the optional TSA name. Only when everything passes does it
// fill facts with the signer, the carried certificates and the genTime.
bool checkTimeStampToken(const der::Bytes& token, const der::Bytes& data, TimeStampFacts& facts, std::string& why)
{
    const unsigned char* p = token.data();
    Owned<PKCS7, PKCS7_free> pkcs7(d2i_PKCS7(nullptr, &p, static_cast<long>(token.size())));
    // Trailing bytes after the token are refused, as is any type other than signed data.
    if (!pkcs7 || p != token.data() + token.size() || !PKCS7_type_is_signed(pkcs7.get())) {
        ERR_clear_error();
        why = "the time-stamp token is not a signed message";
        return false;
    }
    // The token's own signature, by the certificate inside it.
    Owned<BIO, BIO_free> out(BIO_new(BIO_s_null()));
    // PKCS7_NOVERIFY checks the signature but not the signer's chain, which judgeCertificate does
    // later. The content goes to a null BIO.
    if (PKCS7_verify(pkcs7.get(), nullptr, nullptr, nullptr, out.get(), PKCS7_NOVERIFY) != 1) {
        why = "the time-stamp token's signature does not verify: " + takeOpenSslErrors();
        return false;
    }
    // PKCS7_get0_signers does not pass ownership of the certificates, so only the stack itself is
    // freed.
    Owned<STACK_OF(X509), [](STACK_OF(X509)* s) { sk_X509_free(s); }> signers(
        PKCS7_get0_signers(pkcs7.get(), nullptr, 0));
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(pkcs7.get());
    // Exactly one SignerInfo is required; with any other count si stays null.
    PKCS7_SIGNER_INFO* si = infos && sk_PKCS7_SIGNER_INFO_num(infos) == 1 ? sk_PKCS7_SIGNER_INFO_value(infos, 0) : nullptr;
    ERR_clear_error();
    if (!signers || !si || sk_X509_num(signers.get()) != 1) {
        why = "the time-stamp token does not carry its one signer's certificate";
        return false;
    }
    X509* tsa = sk_X509_value(signers.get(), 0);
    // Versions are not covered by the token's signature: only those CMS knows.
    const long signedDataVersion = ASN1_INTEGER_get(pkcs7->d.sign->version);
    const long signerVersion = ASN1_INTEGER_get(si->version);
    if ((signedDataVersion != 1 && signedDataVersion != 3 && signedDataVersion != 4 && signedDataVersion != 5) ||
        (signerVersion != 1 && signerVersion != 3)) {
        why = "the time-stamp token's SignedData or SignerInfo version is not one CMS knows";
        return false;
    }
    // The certificate it carries is not signed by the token: its
    // signing-certificate attribute must name it.
    std::string essWhy;
    if (!signingCertificateNames(PKCS7_get_signed_attribute(si, NID_id_smime_aa_signingCertificate),
                                 PKCS7_get_signed_attribute(si, NID_id_smime_aa_signingCertificateV2), tsa, essWhy)) {
        why = "time-stamp token: " + essWhy;
        return false;
    }
    X509_ALGOR* signatureAlgorithm = nullptr;
    PKCS7_SIGNER_INFO_get0_algs(si, nullptr, nullptr, &signatureAlgorithm);
    if (!signatureAlgorithmFits(signatureAlgorithm, tsa)) {
        why = "the time-stamp token's signature algorithm does not fit its signer's key";
        return false;
    }
    // Only a result of 1 is accepted; 0 and the other values refuse.
    const int purpose = X509_check_purpose(tsa, X509_PURPOSE_TIMESTAMP_SIGN, 0);
    ERR_clear_error();
    if (purpose != 1) {
        why = "the certificate \"" + commonName(tsa) + "\" may not sign time-stamps";
        return false;
    }
    Owned<TS_TST_INFO, TS_TST_INFO_free> info(PKCS7_to_TS_TST_INFO(pkcs7.get()));
    ERR_clear_error();
    if (!info) {
        why = "the time-stamp token holds no TSTInfo";
        return false;
    }
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    const X509_ALGOR* algorithm = TS_MSG_IMPRINT_get_algo(imprint);
    // The token's own imprint algorithm is used. An unknown one leaves md null and expected empty,
    // which counts as a mismatch.
    const EVP_MD* md = algorithm ? EVP_get_digestbyobj(algorithm->algorithm) : nullptr;
    const ASN1_OCTET_STRING* value = TS_MSG_IMPRINT_get_msg(imprint);
    const der::Bytes expected = digest(md, data);
    if (expected.empty() || !value || static_cast<std::size_t>(ASN1_STRING_length(value)) != expected.size() ||
        !std::equal(expected.begin(), expected.end(), ASN1_STRING_get0_data(value))) {
        why = "the time-stamp covers other data";
        return false;
    }
    // tsaName is set before the name check, so the caller's message can quote it even when the
    // check fails.
    facts.tsaName.clear();
    if (const GENERAL_NAME* name = TS_TST_INFO_get_tsa(info.get())) {
        facts.tsaName = nameText(name);
        if (!tsaNameFits(name, tsa)) {
            why = "the time-stamp token names the TSA \"" + facts.tsaName + "\", not its signer \"" +
                  commonName(tsa) + "\"";
            return false;
        }
    }
    // genTime is kept as a FILETIME, the form judgeCertificate takes for its moment.
    facts.genTime = asn1TimeToFileTime(TS_TST_INFO_get_time(info.get()));
    // facts keeps its own reference to the signer. It also keeps an up-referenced copy of the
    // carried certificates, or an empty stack, so facts.certificates is never null after success.
    X509_up_ref(tsa);
    facts.tsa.reset(tsa);
    STACK_OF(X509)* carried = pkcs7->d.sign->cert;
    facts.certificates.reset(carried ? X509_chain_up_ref(carried) : sk_X509_new_null());
    return true;
}

// Removes the OCSPResponse wrapper and returns the BasicOCSPResponse DER. Empty when the bytes do
// not parse or hold no basic response.
der::Bytes basicOcspResponse(const BYTE* response, std::size_t length)
{
    const unsigned char* p = response;
    Owned<OCSP_RESPONSE, OCSP_RESPONSE_free> parsed(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(length)));
    Owned<OCSP_BASICRESP, OCSP_BASICRESP_free> basic(parsed ? OCSP_response_get1_basic(parsed.get()) : nullptr);
    ERR_clear_error();
    return toDer(basic.get(), i2d_OCSP_BASICRESP);
}

// Reads responderID and producedAt from the ResponseData, as der::Element gives them. A first
// element tagged 0xA0 is the optional version and is skipped. Returns false when fewer fields are
// found.
bool ocspIdentifierFields(OCSP_BASICRESP* basic, der::Bytes& responder, der::Bytes& producedAt)
{
    // ResponseData ::= SEQUENCE { version [0] EXPLICIT DEFAULT v1, responderID, producedAt, ... }
    const der::Bytes data = toDer(const_cast<OCSP_RESPDATA*>(OCSP_resp_get0_respdata(basic)), i2d_OCSP_RESPDATA);
    ERR_clear_error();
    der::Element whole, first, second;
    der::Reader top(data.data(), data.size());
    if (!top.next(whole)) return false;
    der::Reader fields(whole);
    if (!fields.next(first) || (first.tag == 0xA0 && !fields.next(first)) || !fields.next(second)) return false;
    responder = first.bytes();
    producedAt = second.bytes();
    return true;
}

// Builds a memory store with the certificate, the extra certificates and the CRLs, and attaches
// the OCSP responses to the certificate's context. It then builds a chain with revocation checks
// at at (or now when null), using only cached data when offline. It checks the base policy on that
// chain. Returns 0, or an error code with why set.
DWORD judgeCertificate(X509* certificate, const std::vector<X509*>& certificates, const std::vector<X509_CRL*>& crls,
                       const std::vector<OCSP_BASICRESP*>& ocsps, const FILETIME* at, bool offline, std::string& why,
                       ChainValues* values)
{
    Owned<void, closeStore> store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    PCCERT_CONTEXT raw = nullptr;
    const der::Bytes end = toDer(certificate, i2d_X509);
    if (!store || end.empty() ||
        !CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, end.data(), static_cast<DWORD>(end.size()),
                                          CERT_STORE_ADD_ALWAYS, &raw)) {
        why = "the certificate cannot be read";
        return CRYPT_E_BAD_ENCODE;
    }
    // The context returned by the add call belongs to this owner.
    std::unique_ptr<const CERT_CONTEXT, Deleter<freeContext>> context(raw);
    // Extra certificates and CRLs whose DER cannot be produced are skipped, and the results of the
    // add calls are not checked.
    for (X509* extra : certificates) {
        const der::Bytes bytes = toDer(extra, i2d_X509);
        if (!bytes.empty())
            CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, bytes.data(),
                                             static_cast<DWORD>(bytes.size()), CERT_STORE_ADD_ALWAYS, nullptr);
    }
    for (X509_CRL* crl : crls) {
        const der::Bytes bytes = toDer(crl, i2d_X509_CRL);
        if (!bytes.empty())
            CertAddEncodedCRLToStore(store.get(), X509_ASN_ENCODING, bytes.data(), static_cast<DWORD>(bytes.size()),
                                     CERT_STORE_ADD_ALWAYS, nullptr);
    }
    // The chain engine takes OCSP responses as a property of the store's
    // certificates: OCSPResponse ::= SEQUENCE { responseStatus, responseBytes }
    for (OCSP_BASICRESP* basic : ocsps) {
        // Each BasicOCSPResponse is wrapped as a successful OCSPResponse, the form the context
        // property takes.
        Owned<OCSP_RESPONSE, OCSP_RESPONSE_free> response(OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic));
        der::Bytes bytes = toDer(response.get(), i2d_OCSP_RESPONSE);
        ERR_clear_error();
        CRYPT_DATA_BLOB blob {static_cast<DWORD>(bytes.size()), bytes.data()};
        if (!bytes.empty()) CertSetCertificateContextProperty(context.get(), CERT_OCSP_RESPONSE_PROP_ID, 0, &blob);
    }
    CERT_CHAIN_PARA para {};
    para.cbSize = CERT_CHAIN_PARA_MANDATORY_SIZE;
    // With a null at, a null time is passed so the chain is judged now.
    FILETIME when = at ? *at : FILETIME {};
    PCCERT_CHAIN_CONTEXT chainRaw = nullptr;
    const DWORD flags = CERT_CHAIN_REVOCATION_CHECK_CHAIN | (offline ? CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY : 0);
    const std::string subject = "the certificate \"" + commonName(certificate) + "\"";
    if (!CertGetCertificateChain(nullptr, context.get(), at ? &when : nullptr, store.get(), &para, flags, nullptr,
                                 &chainRaw)) {
        why = subject + ": no chain could be built";
        // Falls back to CERT_E_CHAINING when the engine set no error, so failure is never reported
        // as 0.
        return GetLastError() ? GetLastError() : CERT_E_CHAINING;
    }
    std::unique_ptr<const CERT_CHAIN_CONTEXT, Deleter<freeChainContext>> chain(chainRaw);
    CERT_CHAIN_POLICY_PARA policy {sizeof(CERT_CHAIN_POLICY_PARA), 0, nullptr};
    CERT_CHAIN_POLICY_STATUS status {};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chain.get(), &policy, &status)) {
        why = subject + ": the chain policy cannot be checked";
        return CERT_E_CHAINING;
    }
    // On success, each element of the first simple chain adds its certificate to values. It also
    // adds the OCSP response, converted to BasicOCSPResponse, or else the base CRL, that the
    // engine used for it. values is appended to, never cleared.
    if (status.dwError == 0) {
        const CERT_SIMPLE_CHAIN* simple = chain->cChain ? chain->rgpChain[0] : nullptr;
        for (DWORD i = 0; values && simple && i < simple->cElement; ++i) {
            const CERT_CHAIN_ELEMENT* e = simple->rgpElement[i];
            values->certificates.emplace_back(e->pCertContext->pbCertEncoded,
                                              e->pCertContext->pbCertEncoded + e->pCertContext->cbCertEncoded);
            const CERT_REVOCATION_INFO* revocation = e->pRevocationInfo;
            if (revocation && revocation->pszRevocationOid &&
                std::strcmp(revocation->pszRevocationOid, szOID_PKIX_OCSP) == 0 && revocation->pvOidSpecificInfo) {
                const auto* response = static_cast<const CRYPT_DATA_BLOB*>(revocation->pvOidSpecificInfo);
                values->ocsps.push_back(basicOcspResponse(response->pbData, response->cbData));
            } else if (revocation && revocation->pCrlInfo && revocation->pCrlInfo->pBaseCrlContext) {
                const CRL_CONTEXT* crl = revocation->pCrlInfo->pBaseCrlContext;
                values->crls.emplace_back(crl->pbCrlEncoded, crl->pbCrlEncoded + crl->cbCrlEncoded);
            }
        }
        return 0;
    }
    std::string element = subject;
    // An element index above 0 names the failing issuer. Index 0 is the certificate itself, which
    // subject already names.
    if (status.lChainIndex >= 0 && status.lElementIndex > 0)
        element += " (its issuer \"" +
                   contextName(chain->rgpChain[status.lChainIndex]->rgpElement[status.lElementIndex]->pCertContext) +
                   "\")";
    const std::string moment = at ? "at " + formatTime(*at) : "now";
    // Each known policy error gets its own sentence. An untrusted root names only the end
    // certificate, and any other code gets a generic sentence.
    switch (status.dwError) {
    case CERT_E_UNTRUSTEDROOT: why = subject + " does not chain to a trusted root certificate (ROOT)"; break;
    case CERT_E_EXPIRED: why = element + " is not valid " + moment; break;
    case CRYPT_E_REVOKED: why = element + " was revoked " + (at ? "by " + formatTime(*at) : "already"); break;
    case CERT_E_REVOCATION_FAILURE:
        why = element + ": no revocation data " +
              (offline ? "among the values inside the signature" : "could be had (CRL cache, distribution point)");
        break;
    case TRUST_E_CERT_SIGNATURE: why = element + ": a signature in its chain does not verify"; break;
    case CERT_E_ISSUER_NOT_OBTAINABLE:
        why = element + ": its issuer's certificate is neither installed nor obtainable";
        break;
    default: why = subject + ": its chain is invalid"; break;
    }
    // The chain engine's own words (which address, what it answered).
    if (GetLastError() == status.dwError && *GetLastErrorDetail())
        why += std::string(" (") + GetLastErrorDetail() + ")";
    return status.dwError;
}

// UTC in "%Y-%m-%d %H:%M:%S UTC" form, or "?" when gmtime_r fails.
std::string formatTime(const FILETIME& time)
{
    const time_t seconds = static_cast<time_t>(fileTimeToUnix(time));
    std::tm tm {};
    char text[32] = "?";
    if (gmtime_r(&seconds, &tm)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// The first commonName entry as UTF-8. Without one, the whole subject is printed in RFC 2253 form
// through a stack GENERAL_NAME that only borrows the name. Empty for a null certificate.
std::string commonName(X509* certificate)
{
    X509_NAME* name = certificate ? X509_get_subject_name(certificate) : nullptr;
    const int index = name ? X509_NAME_get_index_by_NID(name, NID_commonName, -1) : -1;
    unsigned char* utf8 = nullptr;
    const int length = index < 0 ? -1 : ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    std::string result;
    if (length >= 0) result.assign(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    if (result.empty() && name) {
        GENERAL_NAME whole {};
        whole.type = GEN_DIRNAME;
        whole.d.directoryName = name;
        result = nameText(&whole);
    }
    return result;
}

// One piece is handed on without copying. Several pieces are joined into the caller's storage, and
// the BIO is made from those bytes. A count of 0 gives a BIO over zero bytes.
BIO* piecesBio(DWORD count, const BYTE* pieces[], const DWORD lengths[], std::string& storage)
{
    if (count == 1) return memoryBio(pieces[0], lengths[0]);
    std::size_t total = 0;
    for (DWORD i = 0; i < count; ++i) total += lengths[i];
    // Refused before the pieces are copied.
    if (total > static_cast<std::size_t>(INT_MAX)) return memoryBio(nullptr, total);
    for (DWORD i = 0; i < count; ++i) storage.append(reinterpret_cast<const char*>(pieces[i]), lengths[i]);
    return memoryBio(storage.data(), storage.size());
}


}  // namespace cades
