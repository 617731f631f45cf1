// Typed ASN.1 of the CAdES and ESS attributes, parsed by OpenSSL's template
// machinery (DER or BER), each freed by its own *_free.
#pragma once

#include <openssl/asn1t.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

// IssuerSerial ::= SEQUENCE { issuer GeneralNames, serialNumber CertificateSerialNumber }
struct CADES_ISSUER_SERIAL {
    GENERAL_NAMES* issuer;
    ASN1_INTEGER* serial;
};
// ESSCertID ::= SEQUENCE { certHash OCTET STRING (SHA-1), issuerSerial IssuerSerial OPTIONAL }
struct CADES_ESS_CERT_ID {
    ASN1_OCTET_STRING* hash;
    CADES_ISSUER_SERIAL* issuerSerial;
};
// ESSCertIDv2 ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier DEFAULT sha256,
//   certHash OCTET STRING, issuerSerial IssuerSerial OPTIONAL }
struct CADES_ESS_CERT_ID_V2 {
    X509_ALGOR* hashAlgorithm;
    ASN1_OCTET_STRING* hash;
    CADES_ISSUER_SERIAL* issuerSerial;
};
DEFINE_STACK_OF(CADES_ESS_CERT_ID)
DEFINE_STACK_OF(CADES_ESS_CERT_ID_V2)
// SigningCertificate(V2) ::= SEQUENCE { certs SEQUENCE OF ESSCertID(v2),
//   policies SEQUENCE OF PolicyInformation OPTIONAL }
struct CADES_SIGNING_CERT {
    STACK_OF(CADES_ESS_CERT_ID) * certs;
    STACK_OF(POLICYINFO) * policies;
};
struct CADES_SIGNING_CERT_V2 {
    STACK_OF(CADES_ESS_CERT_ID_V2) * certs;
    STACK_OF(POLICYINFO) * policies;
};

// OtherHashAlgAndValue ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier, hashValue OCTET STRING }
struct CADES_OTHER_HASH_VALUE {
    X509_ALGOR* hashAlgorithm;
    ASN1_OCTET_STRING* hash;
};
// OtherHash ::= CHOICE { sha1Hash OCTET STRING, otherHash OtherHashAlgAndValue }
struct CADES_OTHER_HASH {
    int type;  // 0 sha1Hash, 1 otherHash
    union {
        ASN1_OCTET_STRING* sha1;
        CADES_OTHER_HASH_VALUE* other;
    } value;
};
// OtherCertID ::= SEQUENCE { otherCertHash OtherHash, issuerSerial IssuerSerial OPTIONAL }
struct CADES_OTHER_CERT_ID {
    CADES_OTHER_HASH* hash;
    CADES_ISSUER_SERIAL* issuerSerial;
};
DEFINE_STACK_OF(CADES_OTHER_CERT_ID)
// CrlIdentifier ::= SEQUENCE { crlissuer Name, crlIssuedTime UTCTime, crlNumber INTEGER OPTIONAL }
struct CADES_CRL_IDENTIFIER {
    X509_NAME* issuer;
    ASN1_UTCTIME* issued;
    ASN1_INTEGER* number;
};
// CrlValidatedID ::= SEQUENCE { crlHash OtherHash, crlIdentifier CrlIdentifier OPTIONAL }
struct CADES_CRL_VALIDATED_ID {
    CADES_OTHER_HASH* hash;
    CADES_CRL_IDENTIFIER* identifier;
};
DEFINE_STACK_OF(CADES_CRL_VALIDATED_ID)
// CRLListID ::= SEQUENCE { crls SEQUENCE OF CrlValidatedID }
struct CADES_CRL_LIST_ID {
    STACK_OF(CADES_CRL_VALIDATED_ID) * crls;
};
// OcspIdentifier ::= SEQUENCE { ocspResponderID ResponderID, producedAt GeneralizedTime }
// ResponderID ::= CHOICE { byName [1] Name, byKey [2] KeyHash } (RFC 6960)
struct CADES_OCSP_IDENTIFIER {
    OCSP_RESPID* responderId;
    ASN1_GENERALIZEDTIME* producedAt;
};
// OcspResponsesID ::= SEQUENCE { ocspIdentifier OcspIdentifier, ocspRepHash OtherHash OPTIONAL }
struct CADES_OCSP_RESPONSES_ID {
    CADES_OCSP_IDENTIFIER* identifier;
    CADES_OTHER_HASH* hash;
};
DEFINE_STACK_OF(CADES_OCSP_RESPONSES_ID)
// OcspListID ::= SEQUENCE { ocspResponses SEQUENCE OF OcspResponsesID }
struct CADES_OCSP_LIST_ID {
    STACK_OF(CADES_OCSP_RESPONSES_ID) * responses;
};
// CrlOcspRef ::= SEQUENCE { crlids [0] CRLListID OPTIONAL, ocspids [1] OcspListID OPTIONAL,
//   otherRev [2] OtherRevRefs OPTIONAL }; the last is kept as it came.
struct CADES_CRL_OCSP_REF {
    CADES_CRL_LIST_ID* crlids;
    CADES_OCSP_LIST_ID* ocspids;
    ASN1_TYPE* otherRev;
};
DEFINE_STACK_OF(CADES_CRL_OCSP_REF)
DEFINE_STACK_OF(OCSP_BASICRESP)
// RevocationValues ::= SEQUENCE { crlVals [0] SEQUENCE OF CertificateList OPTIONAL,
//   ocspVals [1] SEQUENCE OF BasicOCSPResponse OPTIONAL, otherRevVals [2] OtherRevVals OPTIONAL }
struct CADES_REVOCATION_VALUES {
    STACK_OF(X509_CRL) * crls;
    STACK_OF(OCSP_BASICRESP) * ocsps;
    ASN1_TYPE* other;
};

// CompleteCertificateRefs ::= SEQUENCE OF OtherCertID
using CADES_CERT_REFS = STACK_OF(CADES_OTHER_CERT_ID);
// CompleteRevocationRefs ::= SEQUENCE OF CrlOcspRef
using CADES_REVOCATION_REFS = STACK_OF(CADES_CRL_OCSP_REF);
// CertificateValues ::= SEQUENCE OF Certificate
using CADES_CERT_VALUES = STACK_OF(X509);

DECLARE_ASN1_FUNCTIONS(CADES_ISSUER_SERIAL)
DECLARE_ASN1_FUNCTIONS(CADES_ESS_CERT_ID)
DECLARE_ASN1_FUNCTIONS(CADES_ESS_CERT_ID_V2)
DECLARE_ASN1_FUNCTIONS(CADES_SIGNING_CERT)
DECLARE_ASN1_FUNCTIONS(CADES_SIGNING_CERT_V2)
DECLARE_ASN1_FUNCTIONS(CADES_OTHER_HASH_VALUE)
DECLARE_ASN1_FUNCTIONS(CADES_OTHER_HASH)
DECLARE_ASN1_FUNCTIONS(CADES_OTHER_CERT_ID)
DECLARE_ASN1_FUNCTIONS(CADES_CRL_IDENTIFIER)
DECLARE_ASN1_FUNCTIONS(CADES_CRL_VALIDATED_ID)
DECLARE_ASN1_FUNCTIONS(CADES_CRL_LIST_ID)
DECLARE_ASN1_FUNCTIONS(CADES_OCSP_IDENTIFIER)
DECLARE_ASN1_FUNCTIONS(CADES_OCSP_RESPONSES_ID)
DECLARE_ASN1_FUNCTIONS(CADES_OCSP_LIST_ID)
DECLARE_ASN1_FUNCTIONS(CADES_CRL_OCSP_REF)
DECLARE_ASN1_FUNCTIONS(CADES_REVOCATION_VALUES)
DECLARE_ASN1_ENCODE_FUNCTIONS(CADES_CERT_REFS, CADES_CERT_REFS, CADES_CERT_REFS)
DECLARE_ASN1_ENCODE_FUNCTIONS(CADES_REVOCATION_REFS, CADES_REVOCATION_REFS, CADES_REVOCATION_REFS)
DECLARE_ASN1_ENCODE_FUNCTIONS(CADES_CERT_VALUES, CADES_CERT_VALUES, CADES_CERT_VALUES)

namespace cades {

void freeCertRefs(CADES_CERT_REFS* refs);
void freeRevocationRefs(CADES_REVOCATION_REFS* refs);
void freeCertValues(CADES_CERT_VALUES* values);

}  // namespace cades
