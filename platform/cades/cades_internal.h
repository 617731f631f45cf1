// Shared by the signing and verifying halves of the CAdES stand-in.
#pragma once

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/ts.h>

#include <string>
#include <vector>

#include "cades/cades_oids.h"
#include "cades_asn1.h"
#include "der.h"
#include "vexilcsp/deleter.h"
#include "win32/wide_text.h"
#include "win32/windows.h"

namespace cades {

// The digest named by an OID (the GOST ones come from the engine).
const EVP_MD* digestByOid(const char* oid);
der::Bytes digest(const EVP_MD* md, const der::Bytes& data);

// The value octets of the signer's signature.
der::Bytes signatureValue(CMS_SignerInfo* signer);

// The first unsigned attribute of that type, DER-encoded; empty when absent.
der::Bytes unsignedAttribute(CMS_SignerInfo* signer, const char* oid);
// The single value of that unsigned attribute (its full DER); empty when absent.
der::Bytes unsignedAttributeValue(CMS_SignerInfo* signer, const char* oid);

// What the CAdES-C time-stamp covers: the signature value, then the
// signature time-stamp, certificate references and revocation references
// attributes, each as its type and values without the outer SEQUENCE header.
der::Bytes cadesCTimeStampInput(CMS_SignerInfo* signer);

// Sets the last error with its reason in words; false, for `return fail(...)`.
inline bool fail(DWORD code, const std::string& detail)
{
    SetLastErrorDetail(code, detail.c_str());
    return false;
}

// Asks the time-stamp service for a token over digest(md, data). On failure
// returns false with the last error and its detail (URL, reason) set.
// The certificates, CRLs and BasicOCSPResponses that made a certificate
// trusted (DER).
struct ChainValues {
    std::vector<der::Bytes> certificates;
    std::vector<der::Bytes> crls;
    std::vector<der::Bytes> ocsps;
};

// The BasicOCSPResponse (DER) inside an OCSPResponse; empty when it has none.
der::Bytes basicOcspResponse(const BYTE* response, std::size_t length);
// The ResponderID and producedAt of a BasicOCSPResponse as encoded in it (the
// two fields of an OcspIdentifier); false when they cannot be read.
bool ocspIdentifierFields(OCSP_BASICRESP* basic, der::Bytes& responder, der::Bytes& producedAt);

// tsaValues, when given, gets the TSA's chain and revocation data.
bool requestTimeStamp(const std::string& url, const EVP_MD* md, const der::Bytes& data, der::Bytes& token,
                      ChainValues* tsaValues = nullptr);

using X509Ptr = Owned<X509, X509_free>;
void freeX509Stack(STACK_OF(X509)* stack);
using X509Stack = Owned<STACK_OF(X509), freeX509Stack>;

// Whether the signature algorithm (not covered by the signature itself) is
// one of the certificate's key type.
bool signatureAlgorithmFits(const X509_ALGOR* signatureAlgorithm, X509* certificate);

// Whether the signing-certificate (v1, SHA-1) and signing-certificate-v2 (any
// digest OpenSSL or the GOST engine knows) attribute values that are given
// name this certificate first; a chain of identifiers after it is allowed.
// At least one must be given. False with the reason in why.
bool signingCertificateNames(const ASN1_TYPE* v1, const ASN1_TYPE* v2, X509* certificate, std::string& why);

// What a checked time-stamp token says of itself.
struct TimeStampFacts {
    FILETIME genTime {};
    X509Ptr tsa;               // the certificate that signed the token
    X509Stack certificates;    // every certificate the token carries
    std::string tsaName;       // the token's tsa field as text; "" when absent
};

// Whether the token is an intact time-stamp over data, signed by a
// certificate it carries that its signing-certificate attribute names, that
// may sign time-stamps, and that matches the TSA name the token gives. Trust
// in the certificate is not judged here. False with the reason in why.
bool checkTimeStampToken(const der::Bytes& token, const der::Bytes& data, TimeStampFacts& facts, std::string& why);

// Judges a certificate through the chain engine: it must chain to ROOT/ and
// be valid and unrevoked at `at` (now when null). The extra certificates,
// CRLs and OCSP responses are offered as the caller's own; offline, they are
// the only revocation data. 0 or the base policy's error, with the reason in
// why. values, when given, gets the chain's certificates, CRLs and OCSP
// responses.
DWORD judgeCertificate(X509* certificate, const std::vector<X509*>& certificates,
                       const std::vector<X509_CRL*>& crls, const std::vector<OCSP_BASICRESP*>& ocsps,
                       const FILETIME* at, bool offline, std::string& why, ChainValues* values = nullptr);

// "2025-03-01 12:00:00 UTC"
std::string formatTime(const FILETIME& time);
// The certificate's subject common name (UTF-8), or its whole subject.
std::string commonName(X509* certificate);

// A memory BIO over the concatenated pieces; one piece is read in place,
// several are joined into storage, which must outlive the BIO.
BIO* piecesBio(DWORD count, const BYTE* pieces[], const DWORD lengths[], std::string& storage);

}  // namespace cades
