// CadesVerifyDetachedMessage: the first signer's signature, its
// signing-certificate binding and the time-stamps its CAdES type requires.
#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include "cades/cades.h"
#include "cades_internal.h"
#include "cryptoapi/openssl_support.h"
#include "vexilcsp/deleter.h"

using namespace cades;

namespace {

// Everything a verification result points to.
struct VerificationData : CADES_VERIFICATION_INFO {
    FILETIME signingTime {};
    FILETIME timeStampTime {};
    const CERT_CONTEXT* signer = nullptr;
    // Owns the signer certificate's DER; signerContext's encoded-bytes pointer points into this
    // vector, so it must not be resized after judge fills it.
    std::vector<BYTE> signerDer;
    // Left zeroed; signerContext points at it so the context's info pointer is never null.
    CERT_INFO signerInfo {};
    CERT_CONTEXT signerContext {};
};

// Checks each nested block's declared size against its minimum before any member is read, and a
// null pointer at any level fails; only dwCadesType of the innermost block is read later.
bool validVerifyPara(const CADES_VERIFY_MESSAGE_PARA* para)
{
    return para && para->dwSize >= CADES_VERIFY_MESSAGE_PARA_SIZE && para->pVerifyMessagePara &&
           para->pVerifyMessagePara->cbSize >= CRYPT_VERIFY_MESSAGE_PARA_MANDATORY_SIZE && para->pCadesVerifyPara &&
           para->pCadesVerifyPara->dwSize >= CADES_VERIFICATION_PARA_SIZE;
}

// Why a verdict is not success: the status, a last-error code and words.
struct Failure {
    // A default Failure reads as success, so one that no check touched leaves the verdict
    // unchanged.
    DWORD status = CADES_VERIFY_SUCCESS;
    DWORD code = 0;
    std::string why;
};

// Returns the status it records, so a check can end with return refuse(...) in one statement.
DWORD refuse(Failure& failure, DWORD status, DWORD code, std::string why)
{
    failure = {status, code, std::move(why)};
    return status;
}

// The signed signing-certificate(-v2) attribute must name this certificate.
bool signingCertificateMatches(CMS_SignerInfo* signer, X509* certificate, std::string& why)
{
    // Takes the first signed attribute with this NID and its first value; null when the attribute
    // is absent, leaving signingCertificateNames to decide between version 1 and version 2.
    auto attribute = [signer](int nid) -> const ASN1_TYPE* {
        const int index = CMS_signed_get_attr_by_NID(signer, nid, -1);
        return index < 0 ? nullptr : X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(signer, index), 0);
    };
    return signingCertificateNames(attribute(NID_id_smime_aa_signingCertificate),
                                   attribute(NID_id_smime_aa_signingCertificateV2), certificate, why);
}

// Whether an OtherHash is the hash of data.
bool otherHashMatches(const CADES_OTHER_HASH* hash, const der::Bytes& data)
{
    if (!hash) return false;
    // OtherHash is a choice: by default a bare SHA-1 octet string; type 1 carries its own
    // algorithm and hash.
    const EVP_MD* md = EVP_sha1();
    const ASN1_OCTET_STRING* value = hash->value.sha1;
    if (hash->type == 1) {
        md = EVP_get_digestbyobj(hash->value.other->hashAlgorithm->algorithm);
        value = hash->value.other->hash;
        // Clears any OpenSSL error left by the algorithm lookup so it cannot be reported by a
        // later, unrelated check.
        ERR_clear_error();
    }
    const der::Bytes computed = digest(md, data);
    // The lengths are compared first so std::equal never reads past the stored hash; a null stored
    // value or an empty digest gives false.
    return !computed.empty() && value && static_cast<std::size_t>(ASN1_STRING_length(value)) == computed.size() &&
           std::equal(computed.begin(), computed.end(), ASN1_STRING_get0_data(value));
}

// One unsigned attribute's value, parsed; null when absent or unreadable.
template <class T, auto Free>
Owned<T, Free> attributeValue(CMS_SignerInfo* signer, const char* oid, T* (*decode)(T**, const unsigned char**, long))
{
    // An absent attribute gives empty bytes, and then decode is never called.
    const der::Bytes bytes = unsignedAttributeValue(signer, oid);
    const unsigned char* p = bytes.data();
    Owned<T, Free> value(bytes.empty() ? nullptr : decode(nullptr, &p, static_cast<long>(bytes.size())));
    // A failed decode leaves a null value, and its queued errors are dropped so they do not
    // surface elsewhere.
    ERR_clear_error();
    return value;
}

// CMS_get1_crls hands over both the stack and its CRLs, so both are freed here.
void freeCrlStack(STACK_OF(X509_CRL)* crls) { sk_X509_CRL_pop_free(crls, X509_CRL_free); }

// An OcspResponsesID names a value when its identifier (responder and
// producedAt) is the value's and its hash, when given, is the hash of the
// value's DER (BasicOCSPResponse).
bool ocspResolved(const CADES_OCSP_RESPONSES_ID* id, const std::vector<OCSP_BASICRESP*>& values,
                  const std::vector<der::Bytes>& encoded)
{
    if (!id || !id->identifier) return false;
    // The identifier's responder and producedAt are re-encoded and compared byte for byte with the
    // same fields taken from each value.
    const der::Bytes responder = toDer(id->identifier->responderId, i2d_OCSP_RESPID);
    const der::Bytes producedAt = toDer(id->identifier->producedAt, i2d_ASN1_GENERALIZEDTIME);
    // encoded[i] must be the DER of values[i]: the two vectors are matched by index.
    for (std::size_t i = 0; i < values.size(); ++i) {
        der::Bytes valueResponder, valueProducedAt;
        if (!ocspIdentifierFields(values[i], valueResponder, valueProducedAt)) continue;
        // With no hash, a matching identifier alone resolves the reference.
        if (valueResponder == responder && valueProducedAt == producedAt &&
            (!id->hash || otherHashMatches(id->hash, encoded[i])))
            return true;
    }
    ERR_clear_error();
    return false;
}

// What verification may use besides ROOT/ and CA/: the message's own
// certificates and CRLs, and for X Long Type 1 its validation values.
struct Material {
    // The Owned members hold what was parsed; the three vectors below only borrow pointers into
    // them, so they are valid only while these owners live.
    X509Stack messageCertificates;
    Owned<STACK_OF(X509_CRL), freeCrlStack> messageCrls;
    Owned<CADES_CERT_VALUES, freeCertValues> certificateValues;
    Owned<CADES_REVOCATION_VALUES, CADES_REVOCATION_VALUES_free> revocationValues;
    std::vector<X509*> certificates;
    std::vector<X509_CRL*> crls;
    std::vector<OCSP_BASICRESP*> ocsps;

    // Rebuilds the borrowed views from scratch, so it must be run again each time an owner is
    // replaced, as referencesResolved does.
    void collect()
    {
        certificates.clear();
        crls.clear();
        ocsps.clear();
        // OCSP responses come only from the revocation values; the sk_ count of a null stack is
        // negative, so the loop does not run.
        STACK_OF(OCSP_BASICRESP)* responses = revocationValues ? revocationValues->ocsps : nullptr;
        for (int i = 0; i < sk_OCSP_BASICRESP_num(responses); ++i)
            ocsps.push_back(sk_OCSP_BASICRESP_value(responses, i));
        // Message certificates come first, then certificate values; CRLs follow the same order,
        // and duplicates are kept.
        for (STACK_OF(X509)* stack : {messageCertificates.get(), certificateValues.get()})
            for (int i = 0; stack && i < sk_X509_num(stack); ++i) certificates.push_back(sk_X509_value(stack, i));
        for (STACK_OF(X509_CRL)* stack : {messageCrls.get(), revocationValues ? revocationValues->crls : nullptr})
            for (int i = 0; stack && i < sk_X509_CRL_num(stack); ++i) crls.push_back(sk_X509_CRL_value(stack, i));
    }
};

// Every certificate and revocation reference is resolved by a value of the
// signature, matched by hash in any order; values beyond the references are
// allowed (they prove nothing by themselves: trust still comes from ROOT/).
bool referencesResolved(CMS_SignerInfo* signer, Material& material, std::string& why)
{
    auto certRefs = attributeValue<CADES_CERT_REFS, freeCertRefs>(signer, kCertificateRefsOid, d2i_CADES_CERT_REFS);
    auto revRefs =
        attributeValue<CADES_REVOCATION_REFS, freeRevocationRefs>(signer, kRevocationRefsOid, d2i_CADES_REVOCATION_REFS);
    material.certificateValues =
        attributeValue<CADES_CERT_VALUES, freeCertValues>(signer, kCertificateValuesOid, d2i_CADES_CERT_VALUES);
    material.revocationValues = attributeValue<CADES_REVOCATION_VALUES, CADES_REVOCATION_VALUES_free>(
        signer, kRevocationValuesOid, d2i_CADES_REVOCATION_VALUES);
    // Runs straight after the two values are stored, so the views include them before any
    // reference is checked.
    material.collect();
    // All four attributes are required; a present but empty reference list passes the loops below.
    if (!certRefs || !revRefs || !material.certificateValues || !material.revocationValues) {
        why = "the complete references or the certificate and revocation values are missing or cannot be read";
        return false;
    }
    // Each value is DER-encoded once here rather than once per reference; ocsps stays
    // index-aligned with material.ocsps for ocspResolved.
    std::vector<der::Bytes> certificates, crls, ocsps;
    for (X509* certificate : material.certificates) certificates.push_back(toDer(certificate, i2d_X509));
    for (X509_CRL* crl : material.crls) crls.push_back(toDer(crl, i2d_X509_CRL));
    for (OCSP_BASICRESP* basic : material.ocsps) ocsps.push_back(toDer(basic, i2d_OCSP_BASICRESP));
    // A reference counts as resolved when any value hashes to it, so order does not matter; the
    // cost is references times values digests.
    auto resolved = [](const CADES_OTHER_HASH* hash, const std::vector<der::Bytes>& values) {
        return std::any_of(values.begin(), values.end(), [hash](const der::Bytes& v) { return otherHashMatches(hash, v); });
    };
    for (int i = 0; i < sk_CADES_OTHER_CERT_ID_num(certRefs.get()); ++i) {
        if (!resolved(sk_CADES_OTHER_CERT_ID_value(certRefs.get(), i)->hash, certificates)) {
            // References are numbered from 1 in the message.
            why = "certificate reference " + std::to_string(i + 1) + " matches no certificate value";
            return false;
        }
    }
    for (int i = 0; i < sk_CADES_CRL_OCSP_REF_num(revRefs.get()); ++i) {
        const CADES_CRL_OCSP_REF* ref = sk_CADES_CRL_OCSP_REF_value(revRefs.get(), i);
        // A reference to other revocation data is refused, since no value type here can resolve
        // it.
        if (ref->otherRev) {
            why = "revocation reference " + std::to_string(i + 1) + " names other data that cannot be resolved";
            return false;
        }
        // A reference may list OCSP responses, CRLs, both or neither; one with neither passes.
        STACK_OF(CADES_OCSP_RESPONSES_ID)* responses = ref->ocspids ? ref->ocspids->responses : nullptr;
        for (int j = 0; j < sk_CADES_OCSP_RESPONSES_ID_num(responses); ++j) {
            if (!ocspResolved(sk_CADES_OCSP_RESPONSES_ID_value(responses, j), material.ocsps, ocsps)) {
                why = "revocation reference " + std::to_string(i + 1) + " matches no OCSP response value";
                return false;
            }
        }
        STACK_OF(CADES_CRL_VALIDATED_ID)* ids = ref->crlids ? ref->crlids->crls : nullptr;
        for (int j = 0; j < sk_CADES_CRL_VALIDATED_ID_num(ids); ++j) {
            if (!resolved(sk_CADES_CRL_VALIDATED_ID_value(ids, j)->hash, crls)) {
                why = "revocation reference " + std::to_string(i + 1) + " matches no CRL value";
                return false;
            }
        }
    }
    return true;
}

// The verification status for a chain policy error of the signer.
DWORD signerStatus(DWORD policyError)
{
    // Only these three chain errors get their own status; any other, such as a missing root,
    // becomes not trusted.
    switch (policyError) {
    case CERT_E_EXPIRED: return CADES_VERIFY_SIGNER_NOT_TIME_VALID;
    case CRYPT_E_REVOKED: return CADES_VERIFY_SIGNER_REVOKED;
    case CERT_E_REVOCATION_FAILURE: return CADES_VERIFY_NO_REVOCATION_DATA;
    default: return CADES_VERIFY_SIGNER_NOT_TRUSTED;
    }
}

// A time-stamp token of the signature: intact over covered, and its TSA
// trusted at the token's own time.
DWORD judgeTimeStamp(const char* what, const der::Bytes& token, const der::Bytes& covered, const Material& material,
                     bool offline, DWORD intactFailure, TimeStampFacts& facts, Failure& failure)
{
    std::string why;
    // A missing token and a token that does not cover the data both take the caller's
    // intactFailure status, so the two time-stamp kinds report apart.
    if (token.empty()) return refuse(failure, intactFailure, NTE_BAD_SIGNATURE, std::string("no ") + what);
    if (covered.empty() || !checkTimeStampToken(token, covered, facts, why))
        return refuse(failure, intactFailure, NTE_BAD_SIGNATURE, std::string(what) + ": " + why);
    // The TSA may chain through the signature's certificates or through certificates carried in
    // the token itself.
    std::vector<X509*> certificates = material.certificates;
    for (int i = 0; i < sk_X509_num(facts.certificates.get()); ++i)
        certificates.push_back(sk_X509_value(facts.certificates.get(), i));
    // The TSA is judged at the token's genTime, filled in by checkTimeStampToken, in the same
    // online or offline mode as the signer.
    if (const DWORD error = judgeCertificate(facts.tsa.get(), certificates, material.crls, material.ocsps,
                                             &facts.genTime, offline, why))
        return refuse(failure, CADES_VERIFY_TSA_NOT_TRUSTED, error,
                      std::string(what) + ": the time-stamp authority is not trusted: " + why);
    return CADES_VERIFY_SUCCESS;
}

// ContentInfo ::= SEQUENCE { contentType, content [0] EXPLICIT SignedData }
// SignedData ::= SEQUENCE { version CMSVersion, digestAlgorithms SET, encapContentInfo,
//   certificates [0] IMPLICIT OPTIONAL, crls [1] IMPLICIT OPTIONAL, signerInfos SET OF SignerInfo }
// SignerInfo ::= SEQUENCE { version CMSVersion, ... }
// Versions are not covered by the signature, so they are checked here:
// SignedData 1, 3, 4 or 5, the signer's 1 or 3.
bool versionsAreKnown(const BYTE* signature, DWORD length, DWORD signerIndex)
{
    der::Element contentInfo, type, explicitContent, signedData, version, element;
    // Reader accepts only definite lengths, so this is given the DER re-encoding, never raw BER
    // input.
    der::Reader top(signature, length);
    if (!top.next(contentInfo)) return false;
    der::Reader info(contentInfo);
    // 0xA0 is the constructed context tag [0] that wraps SignedData.
    if (!info.next(type) || !info.next(explicitContent) || explicitContent.tag != 0xA0) return false;
    der::Reader wrapper(explicitContent);
    if (!wrapper.next(signedData)) return false;
    der::Reader fields(signedData);
    if (!fields.next(version)) return false;
    const long signedDataVersion = der::smallInteger(version);
    // smallInteger returns -1 for anything but a small non-negative INTEGER, which fails this
    // test.
    if (signedDataVersion != 1 && signedDataVersion != 3 && signedDataVersion != 4 && signedDataVersion != 5)
        return false;
    der::Element signerInfos;
    while (fields.next(element)) signerInfos = element;  // the last field
    if (signerInfos.tag != 0x31) return false;
    der::Reader signers(signerInfos);
    // Reads signerIndex + 1 elements, so element ends on the chosen signer: index 0 reads once,
    // index 2 reads three times.
    for (DWORD i = 0; i <= signerIndex; ++i)
        if (!signers.next(element)) return false;
    der::Reader signerFields(element);
    if (!signerFields.next(version)) return false;
    const long signerVersion = der::smallInteger(version);
    return signerVersion == 1 || signerVersion == 3;
}

// The content-type attribute must name the encapsulated content's type
// (RFC 5652 5.3), and the signature algorithm must fit the signer's key:
// neither is covered by the signature value itself.
bool consistentWithSigner(CMS_ContentInfo* cms, CMS_SignerInfo* signer, X509* certificate)
{
    const int index = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_contentType, -1);
    ASN1_TYPE* type = index < 0 ? nullptr : X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(signer, index), 0);
    // The attribute's first value must be an OBJECT equal to the eContentType; a missing attribute
    // fails.
    if (!type || type->type != V_ASN1_OBJECT || OBJ_cmp(type->value.object, CMS_get0_eContentType(cms)) != 0)
        return false;
    X509_ALGOR* signatureAlgorithm = nullptr;
    // Only the signature algorithm is fetched; the other outputs are not requested.
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, nullptr, &signatureAlgorithm);
    return signatureAlgorithmFits(signatureAlgorithm, certificate);
}

FILETIME signingTimeOf(CMS_SignerInfo* signer, bool& present)
{
    FILETIME result {};
    present = false;
    const int index = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1);
    if (index < 0) return result;
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(signer, index), 0);
    // UTCTime and GeneralizedTime share one ASN1_STRING representation, so the utctime member
    // reads either form.
    if (!value || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME)) return result;
    const auto seconds = asn1TimeToUnix(value->value.utctime);
    // Any failure along the way leaves present false and a zeroed FILETIME.
    if (!seconds) return result;
    result = unixToFileTime(*seconds);
    present = true;
    return result;
}

// Checks run in a fixed order and the first failure decides the status: certificate present,
// signed attributes, signature, content digest, content type and algorithm, signing-certificate
// binding, then validation data, time-stamps and trust.
DWORD judge(CMS_ContentInfo* cms, CMS_SignerInfo* signer, BIO* data, DWORD type, VerificationData& info,
            Failure& failure)
{
    X509* certificate = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, &certificate, nullptr, nullptr);
    if (!certificate)
        return refuse(failure, CADES_VERIFY_SIGNER_NOT_FOUND, CRYPT_E_NOT_FOUND,
                      "the signer's certificate is not in the signature");
    // The signer certificate is exposed before any signature check, so failed verdicts still name
    // it.
    info.signerDer = toDer(certificate, i2d_X509);
    info.signerContext = {X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, info.signerDer.data(),
                          static_cast<DWORD>(info.signerDer.size()), &info.signerInfo, nullptr};
    info.pSignerCert = &info.signerContext;

    // CAdES needs signed attributes; their signature, then the content digest.
    if (CMS_signed_get_attr_count(signer) <= 0)
        return refuse(failure, CADES_VERIFY_INVALID_SIGNATURE, NTE_BAD_SIGNATURE,
                      "the signature has no signed attributes: it is not a CAdES signature");
    // Verifies the signature over the signed attributes only; the data are checked against their
    // message digest below.
    if (CMS_SignerInfo_verify(signer) != 1)
        return refuse(failure, CADES_VERIFY_INVALID_SIGNATURE, NTE_BAD_SIGNATURE,
                      "the signature value does not verify: " + takeOpenSslErrors());
    // Pushes digest BIOs in front of the caller's data BIO; reading the chain to its end feeds the
    // data through them, and the bytes read are discarded.
    Owned<BIO, BIO_free_all> chain(CMS_dataInit(cms, data));
    if (!chain) return refuse(failure, CADES_VERIFY_INVALID_SIGNATURE, NTE_BAD_SIGNATURE, "the data cannot be read");
    char buffer[16384];
    while (BIO_read(chain.get(), buffer, sizeof buffer) > 0) {
    }
    // Compares the digest the BIOs computed with the signed message-digest attribute.
    const bool contentOk = CMS_SignerInfo_verify_content(signer, chain.get()) == 1;
    // The data BIO belongs to the caller: unlink it before the chain is freed.
    BIO_pop(data);
    // When no BIO was pushed, the chain is the caller's BIO itself and must not be freed here.
    if (chain.get() == data) chain.release();
    if (!contentOk)
        return refuse(failure, CADES_VERIFY_INVALID_SIGNATURE, NTE_BAD_SIGNATURE,
                      "the data were changed: their digest differs from the signed one");
    // Runs after the digest check because neither field is covered by the signature value.
    if (!consistentWithSigner(cms, signer, certificate))
        return refuse(failure, CADES_VERIFY_INVALID_SIGNATURE, NTE_BAD_SIGNATURE,
                      "the content type or the signature algorithm does not fit the signer");

    std::string why;
    if (!signingCertificateMatches(signer, certificate, why))
        return refuse(failure, CADES_VERIFY_NO_SIGNING_CERTIFICATE_ATTRIBUTE, NTE_BAD_SIGNATURE, why);
    bool hasTime = false;
    info.signingTime = signingTimeOf(signer, hasTime);
    // pSigningTime stays null when the attribute is absent or unreadable.
    info.pSigningTime = hasTime ? &info.signingTime : nullptr;

    Material material;
    // Either stack may be null when the message carries none; collect skips null stacks.
    material.messageCertificates.reset(CMS_get1_certs(cms));
    material.messageCrls.reset(CMS_get1_crls(cms));
    ERR_clear_error();
    material.collect();
    // Offline mode, only for X Long Type 1, limits revocation data to what the signature carries.
    const bool offline = type == CADES_X_LONG_TYPE_1;
    if (offline && !referencesResolved(signer, material, why))
        return refuse(failure, CADES_VERIFY_MISSING_VALIDATION_DATA, CADES_E_CHAIN_DATA, why);

    // With CADES_T, for example, at becomes the signature time-stamp's genTime, so a signer
    // certificate that expired afterwards still passes.
    const FILETIME* at = nullptr;  // when the signer must have been trusted: now for CAdES-BES
    if (type != CADES_BES) {
        TimeStampFacts stamp;
        // The signature time-stamp must cover the signer's signature value.
        if (const DWORD status = judgeTimeStamp("the signature time-stamp", unsignedAttributeValue(signer, kSignatureTimeStampOid),
                                                signatureValue(signer), material, offline,
                                                CADES_VERIFY_NO_VALID_SIGNATURE_TIMESTAMP, stamp, failure))
            return status;
        info.timeStampTime = stamp.genTime;
        info.pSignatureTimeStampTime = &info.timeStampTime;
        at = &info.timeStampTime;
    }
    // The CAdES-C time-stamp is checked for integrity and TSA trust, but its time is not reported
    // and does not change at.
    if (type == CADES_X_LONG_TYPE_1) {
        TimeStampFacts stamp;
        if (const DWORD status = judgeTimeStamp("the CAdES-C time-stamp", unsignedAttributeValue(signer, kCadesCTimeStampOid),
                                                cadesCTimeStampInput(signer), material, offline,
                                                CADES_VERIFY_NO_VALID_CADES_C_TIMESTAMP, stamp, failure))
            return status;
    }
    // Judged last, with every certificate, CRL and OCSP response gathered, at the time chosen
    // above.
    if (const DWORD error =
            judgeCertificate(certificate, material.certificates, material.crls, material.ocsps, at, offline, why))
        return refuse(failure, signerStatus(error), error, "the signer is not trusted: " + why);
    return CADES_VERIFY_SUCCESS;
}

// A signature's length without the zero bytes after its outer encoding;
// 0 when something else follows it or it does not parse.
DWORD withoutPadding(const BYTE* signature, DWORD length)
{
    const unsigned char* p = signature;
    long contentLength = 0;
    int tag = 0, xclass = 0;
    // Bit 0x80 of the result marks a parse error and bit 0x01 an indefinite length.
    const int flags = ASN1_get_object(&p, &contentLength, &tag, &xclass, static_cast<long>(length));
    ERR_clear_error();
    if (flags & 0x80) return 0;
    std::size_t end = 0;
    if (flags & 0x01) {
        // Indefinite length: the parser finds the end.
        const unsigned char* q = signature;
        // An indefinite length has no length field to add, so the whole message is decoded and q
        // lands on its end.
        Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(d2i_CMS_ContentInfo(nullptr, &q, static_cast<long>(length)));
        ERR_clear_error();
        if (!cms) return 0;
        end = static_cast<std::size_t>(q - signature);
    } else {
        // Example: header 30 82 01 00 is 4 bytes with content length 256, so end is 260; a
        // 262-byte input ending in two zero bytes returns 260.
        end = static_cast<std::size_t>(p - signature) + static_cast<std::size_t>(contentLength);
    }
    // A header claiming more content than was given returns 0.
    if (end > length) return 0;
    for (std::size_t i = end; i < length; ++i)
        if (signature[i] != 0) return 0;
    return static_cast<DWORD>(end);
}

}  // namespace

BOOL CadesVerifyDetachedMessage(CADES_VERIFY_MESSAGE_PARA* para, DWORD signerIndex, const BYTE* signature,
                                DWORD signatureLength, DWORD count, const BYTE* pieces[], DWORD lengths[],
                                CADES_VERIFICATION_INFO** info)
{
    // With count 0, pieces and lengths may be null.
    if (!validVerifyPara(para) || !signature || !info || (count && (!pieces || !lengths))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *info = nullptr;
    const DWORD type = para->pCadesVerifyPara->dwCadesType;
    if (type != CADES_BES && type != CADES_T && type != CADES_X_LONG_TYPE_1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ensureGostEngine();
    // A length of 0 means withoutPadding refused the input; it is mapped to a null message and the
    // second detail text below.
    const DWORD length = withoutPadding(signature, signatureLength);
    const unsigned char* p = signature;
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(
        length ? d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(length)) : nullptr);
    // The parse must consume exactly length bytes; stopping short means trailing bytes other than
    // zeros.
    if (!cms || p != signature + length) {
        ERR_clear_error();
        SetLastErrorDetail(CRYPT_E_ASN1_BADTAG, length ? "the signature is not a CMS message"
                                                       : "the signature is not one whole CMS message followed only by zero bytes");
        return FALSE;
    }
    // Only signed data without encapsulated content is accepted.
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || !CMS_is_detached(cms.get())) {
        SetLastErrorDetail(CRYPT_E_UNEXPECTED_MSG_TYPE, "the signature is not a detached signed message");
        return FALSE;
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    // signerIndex counts from 0: a message with two signers accepts 0 and 1.
    if (!signers || signerIndex >= static_cast<DWORD>(sk_CMS_SignerInfo_num(signers))) {
        const std::string detail = "the signature has no signer number " + std::to_string(signerIndex) + " (it has " +
                                   std::to_string(signers ? sk_CMS_SignerInfo_num(signers) : 0) + ")";
        SetLastErrorDetail(CRYPT_E_NO_SIGNER, detail.c_str());
        return FALSE;
    }
    // Read from the DER re-encoding, so that BER input is judged alike.
    const der::Bytes reencoded = toDer(cms.get(), i2d_CMS_ContentInfo);
    // Any version outside the lists in versionsAreKnown fails before any cryptographic check.
    if (!versionsAreKnown(reencoded.data(), static_cast<DWORD>(reencoded.size()), signerIndex)) {
        SetLastErrorDetail(CRYPT_E_BAD_ENCODE, "the signature's SignedData or SignerInfo version is not one CMS knows");
        return FALSE;
    }
    // Find each signer's certificate among the message's certificates.
    CMS_set1_signers_certs(cms.get(), nullptr, 0);
    // Errors queued while matching certificates are dropped; a signer left without one is reported
    // by judge as not found.
    ERR_clear_error();

    std::string joined;
    // joined is declared before data, so it outlives the BIO that piecesBio builds with it.
    Owned<BIO, BIO_free> data(piecesBio(count, pieces, lengths, joined));
    auto result = std::make_unique<VerificationData>();
    // dwSize is the public structure's size, not the larger VerificationData's.
    result->dwSize = sizeof(CADES_VERIFICATION_INFO);
    Failure failure;
    // When the data BIO could not be built, the verdict becomes invalid signature, carrying
    // piecesBio's last error and detail.
    result->dwStatus = data ? judge(cms.get(), sk_CMS_SignerInfo_value(signers, static_cast<int>(signerIndex)),
                                    data.get(), type, *result, failure)
                            : refuse(failure, CADES_VERIFY_INVALID_SIGNATURE, GetLastError(), GetLastErrorDetail());
    ERR_clear_error();
    // The reason stays with the last error, and in debug mode on one line.
    if (result->dwStatus != CADES_VERIFY_SUCCESS)
        SetLastErrorDetail(failure.code, ("signature verification: " + failure.why).c_str());
    *info = result.release();
    return TRUE;
}

BOOL CadesFreeVerificationInfo(CADES_VERIFICATION_INFO* info)
{
    if (!info) return TRUE;
    // The pointer is cast back to the type that was allocated, because the public base has no
    // virtual destructor.
    delete static_cast<VerificationData*>(info);
    return TRUE;
}
