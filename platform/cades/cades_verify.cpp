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
    std::vector<BYTE> signerDer;
    CERT_INFO signerInfo {};
    CERT_CONTEXT signerContext {};
};

bool validVerifyPara(const CADES_VERIFY_MESSAGE_PARA* para)
{
    return para && para->dwSize >= CADES_VERIFY_MESSAGE_PARA_SIZE && para->pVerifyMessagePara &&
           para->pVerifyMessagePara->cbSize >= CRYPT_VERIFY_MESSAGE_PARA_MANDATORY_SIZE && para->pCadesVerifyPara &&
           para->pCadesVerifyPara->dwSize >= CADES_VERIFICATION_PARA_SIZE;
}

// ESSCertIDv2 ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier DEFAULT sha256,
//   certHash OCTET STRING, issuerSerial IssuerSerial OPTIONAL }
// The signed signing-certificate(-v2) attribute must name this certificate.
bool signingCertificateMatches(CMS_SignerInfo* signer, X509* certificate)
{
    auto attribute = [signer](int nid) -> const ASN1_TYPE* {
        const int index = CMS_signed_get_attr_by_NID(signer, nid, -1);
        return index < 0 ? nullptr : X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(signer, index), 0);
    };
    return signingCertificateNames(attribute(NID_id_smime_aa_signingCertificate),
                                   attribute(NID_id_smime_aa_signingCertificateV2), certificate);
}

// OtherHash ::= CHOICE { sha1Hash OCTET STRING, otherHash SEQUENCE {
//   hashAlgorithm AlgorithmIdentifier, hashValue OCTET STRING } }
// Whether it is the hash of data.
bool otherHashMatches(const der::Element& otherHash, const der::Bytes& data)
{
    if (otherHash.tag == 0x04) return digest(EVP_sha1(), data) == otherHash.contentBytes();
    der::Reader fields(otherHash);
    der::Element algorithm, value;
    if (otherHash.tag != 0x30 || !fields.next(algorithm) || !fields.next(value) || value.tag != 0x04) return false;
    const unsigned char* p = algorithm.start;
    Owned<X509_ALGOR, X509_ALGOR_free> parsed(d2i_X509_ALGOR(nullptr, &p, static_cast<long>(algorithm.size)));
    const EVP_MD* md = parsed ? EVP_get_digestbyobj(parsed->algorithm) : nullptr;
    ERR_clear_error();
    return md && digest(md, data) == value.contentBytes();
}

// The elements of a SEQUENCE OF; they point into the sequence's bytes.
bool sequenceItems(const der::Element& sequence, std::vector<der::Element>& items)
{
    if (sequence.tag != 0x30) return false;
    der::Reader inner(sequence);
    der::Element element;
    while (!inner.atEnd()) {
        if (!inner.next(element)) return false;
        items.push_back(element);
    }
    return true;
}

// The same for a SEQUENCE OF given as its whole DER, which must outlive the items.
bool sequenceItems(const der::Bytes& sequence, std::vector<der::Element>& items)
{
    der::Reader outer(sequence.data(), sequence.size());
    der::Element element;
    return outer.next(element) && outer.atEnd() && sequenceItems(element, items);
}

// Every referenced certificate and CRL is among the values, and every value
// is referenced: the values are not covered by any time-stamp, the
// references are.
bool valuesMatchReferences(CMS_SignerInfo* signer)
{
    const der::Bytes certRefs = unsignedAttributeValue(signer, kCertificateRefsOid);
    const der::Bytes revRefs = unsignedAttributeValue(signer, kRevocationRefsOid);
    const der::Bytes certValues = unsignedAttributeValue(signer, kCertificateValuesOid);
    const der::Bytes revValues = unsignedAttributeValue(signer, kRevocationValuesOid);

    // CompleteCertificateRefs ::= SEQUENCE OF OtherCertID
    // OtherCertID ::= SEQUENCE { otherCertHash OtherHash, issuerSerial IssuerSerial OPTIONAL }
    std::vector<der::Element> refs, certificates;
    if (!sequenceItems(certRefs, refs) || !sequenceItems(certValues, certificates) ||
        refs.size() != certificates.size())
        return false;
    for (std::size_t i = 0; i < refs.size(); ++i) {
        der::Reader id(refs[i]);
        der::Element hash;
        if (refs[i].tag != 0x30 || !id.next(hash) || !otherHashMatches(hash, certificates[i].bytes())) return false;
    }

    // RevocationValues ::= SEQUENCE { crlVals [0] SEQUENCE OF CertificateList OPTIONAL, ... }
    std::vector<der::Element> revocation, crls;
    if (!sequenceItems(revValues, revocation)) return false;
    for (const auto& part : revocation) {
        if (part.tag != 0xA0) continue;
        der::Reader explicitValue(part);
        der::Element list;
        if (!explicitValue.next(list) || !sequenceItems(list, crls)) return false;
    }
    std::vector<bool> referenced(crls.size(), false);

    // CompleteRevocationRefs ::= SEQUENCE OF CrlOcspRef
    // CrlOcspRef ::= SEQUENCE { crlids [0] CRLListID OPTIONAL, ocspids [1] ..., otherRev [2] ... }
    // CRLListID ::= SEQUENCE { crls SEQUENCE OF CrlValidatedID }
    // CrlValidatedID ::= SEQUENCE { crlHash OtherHash, crlIdentifier CrlIdentifier OPTIONAL }
    std::vector<der::Element> crlOcspRefs;
    if (!sequenceItems(revRefs, crlOcspRefs)) return false;
    for (const auto& ref : crlOcspRefs) {
        der::Reader parts(ref);
        der::Element part;
        while (parts.next(part)) {
            if (part.tag != 0xA0) continue;
            der::Reader explicitValue(part);
            der::Element listId, crlList;
            std::vector<der::Element> validated;
            if (!explicitValue.next(listId) || listId.tag != 0x30) return false;
            der::Reader listFields(listId);
            if (!listFields.next(crlList) || !sequenceItems(crlList, validated)) return false;
            for (const auto& id : validated) {
                der::Reader idFields(id);
                der::Element hash;
                if (!idFields.next(hash)) return false;
                bool found = false;
                for (std::size_t i = 0; i < crls.size(); ++i) {
                    if (otherHashMatches(hash, crls[i].bytes())) found = referenced[i] = true;
                }
                if (!found) return false;
            }
        }
    }
    return std::all_of(referenced.begin(), referenced.end(), [](bool r) { return r; });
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
    der::Reader top(signature, length);
    if (!top.next(contentInfo)) return false;
    der::Reader info(contentInfo);
    if (!info.next(type) || !info.next(explicitContent) || explicitContent.tag != 0xA0) return false;
    der::Reader wrapper(explicitContent);
    if (!wrapper.next(signedData)) return false;
    der::Reader fields(signedData);
    if (!fields.next(version)) return false;
    const long signedDataVersion = der::smallInteger(version);
    if (signedDataVersion != 1 && signedDataVersion != 3 && signedDataVersion != 4 && signedDataVersion != 5)
        return false;
    der::Element signerInfos;
    while (fields.next(element)) signerInfos = element;  // the last field
    if (signerInfos.tag != 0x31) return false;
    der::Reader signers(signerInfos);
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
    if (!type || type->type != V_ASN1_OBJECT || OBJ_cmp(type->value.object, CMS_get0_eContentType(cms)) != 0)
        return false;
    X509_ALGOR* signatureAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, nullptr, &signatureAlgorithm);
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (!signatureAlgorithm || !key) return false;
    const int algorithm = OBJ_obj2nid(signatureAlgorithm->algorithm);
    const int keyType = EVP_PKEY_get_base_id(key);
    int digest = NID_undef, keyOfSignature = NID_undef;
    const bool isSignatureId = OBJ_find_sigid_algs(algorithm, &digest, &keyOfSignature) == 1;
    return algorithm != NID_undef && (algorithm == keyType || (isSignatureId && keyOfSignature == keyType));
}

FILETIME signingTimeOf(CMS_SignerInfo* signer, bool& present)
{
    FILETIME result {};
    present = false;
    const int index = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1);
    if (index < 0) return result;
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(signer, index), 0);
    if (!value || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME)) return result;
    std::tm tm {};
    if (!ASN1_TIME_to_tm(value->value.utctime, &tm)) return result;
    result = asn1TimeToFileTime(value->value.utctime);
    present = true;
    return result;
}

DWORD judge(CMS_ContentInfo* cms, CMS_SignerInfo* signer, BIO* data, DWORD type, VerificationData& info)
{
    X509* certificate = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, &certificate, nullptr, nullptr);
    if (!certificate) return CADES_VERIFY_SIGNER_NOT_FOUND;
    info.signerDer = toDer(certificate, i2d_X509);
    info.signerContext = {X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, info.signerDer.data(),
                          static_cast<DWORD>(info.signerDer.size()), &info.signerInfo, nullptr};
    info.pSignerCert = &info.signerContext;

    // CAdES needs signed attributes; their signature, then the content digest.
    if (CMS_signed_get_attr_count(signer) <= 0 || CMS_SignerInfo_verify(signer) != 1)
        return CADES_VERIFY_INVALID_SIGNATURE;
    Owned<BIO, BIO_free_all> chain(CMS_dataInit(cms, data));
    if (!chain) return CADES_VERIFY_INVALID_SIGNATURE;
    char buffer[16384];
    while (BIO_read(chain.get(), buffer, sizeof buffer) > 0) {
    }
    const bool contentOk = CMS_SignerInfo_verify_content(signer, chain.get()) == 1;
    // The data BIO belongs to the caller: unlink it before the chain is freed.
    BIO_pop(data);
    if (chain.get() == data) chain.release();
    if (!contentOk || !consistentWithSigner(cms, signer, certificate)) return CADES_VERIFY_INVALID_SIGNATURE;

    if (!signingCertificateMatches(signer, certificate)) return CADES_VERIFY_NO_SIGNING_CERTIFICATE_ATTRIBUTE;
    bool hasTime = false;
    info.signingTime = signingTimeOf(signer, hasTime);
    info.pSigningTime = hasTime ? &info.signingTime : nullptr;

    if (type == CADES_BES) return CADES_VERIFY_SUCCESS;
    const der::Bytes stamp = unsignedAttributeValue(signer, kSignatureTimeStampOid);
    if (stamp.empty() || !checkTimeStampToken(stamp, signatureValue(signer), &info.timeStampTime))
        return CADES_VERIFY_NO_VALID_SIGNATURE_TIMESTAMP;
    info.pSignatureTimeStampTime = &info.timeStampTime;

    if (type == CADES_T) return CADES_VERIFY_SUCCESS;
    for (const char* oid : {kCertificateRefsOid, kRevocationRefsOid, kCertificateValuesOid, kRevocationValuesOid}) {
        if (unsignedAttributeValue(signer, oid).empty()) return CADES_VERIFY_MISSING_VALIDATION_DATA;
    }
    if (!valuesMatchReferences(signer)) return CADES_VERIFY_MISSING_VALIDATION_DATA;
    const der::Bytes cStamp = unsignedAttributeValue(signer, kCadesCTimeStampOid);
    const der::Bytes covered = cadesCTimeStampInput(signer);
    if (cStamp.empty() || covered.empty() || !checkTimeStampToken(cStamp, covered, nullptr))
        return CADES_VERIFY_NO_VALID_CADES_C_TIMESTAMP;
    return CADES_VERIFY_SUCCESS;
}

}  // namespace

BOOL CadesVerifyDetachedMessage(CADES_VERIFY_MESSAGE_PARA* para, DWORD signerIndex, const BYTE* signature,
                                DWORD signatureLength, DWORD count, const BYTE* pieces[], DWORD lengths[],
                                CADES_VERIFICATION_INFO** info)
{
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
    const unsigned char* p = signature;
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(signatureLength)));
    if (!cms || p != signature + signatureLength) {
        ERR_clear_error();
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return FALSE;
    }
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || !CMS_is_detached(cms.get())) {
        SetLastError(CRYPT_E_UNEXPECTED_MSG_TYPE);
        return FALSE;
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    if (!signers || signerIndex >= static_cast<DWORD>(sk_CMS_SignerInfo_num(signers))) {
        SetLastError(CRYPT_E_NO_SIGNER);
        return FALSE;
    }
    if (!versionsAreKnown(signature, signatureLength, signerIndex)) {
        SetLastError(CRYPT_E_BAD_ENCODE);
        return FALSE;
    }
    // Find each signer's certificate among the message's certificates.
    CMS_set1_signers_certs(cms.get(), nullptr, 0);
    ERR_clear_error();

    std::string joined;
    Owned<BIO, BIO_free> data(piecesBio(count, pieces, lengths, joined));
    auto result = std::make_unique<VerificationData>();
    result->dwSize = sizeof(CADES_VERIFICATION_INFO);
    result->dwStatus = data ? judge(cms.get(), sk_CMS_SignerInfo_value(signers, static_cast<int>(signerIndex)),
                                    data.get(), type, *result)
                            : CADES_VERIFY_INVALID_SIGNATURE;
    ERR_clear_error();
    *info = result.release();
    return TRUE;
}

BOOL CadesFreeVerificationInfo(CADES_VERIFICATION_INFO* info)
{
    if (!info) return TRUE;
    delete static_cast<VerificationData*>(info);
    return TRUE;
}
