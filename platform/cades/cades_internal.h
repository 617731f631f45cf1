// Shared by the signing and verifying halves of the CAdES stand-in.
#pragma once

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/ts.h>

#include <string>
#include <vector>

#include "der.h"
#include "win32/wide_text.h"
#include "win32/windows.h"

namespace cades {

// Unsigned attributes of RFC 5126.
inline constexpr const char* kSignatureTimeStampOid = "1.2.840.113549.1.9.16.2.14";
inline constexpr const char* kCertificateRefsOid = "1.2.840.113549.1.9.16.2.21";
inline constexpr const char* kRevocationRefsOid = "1.2.840.113549.1.9.16.2.22";
inline constexpr const char* kCertificateValuesOid = "1.2.840.113549.1.9.16.2.23";
inline constexpr const char* kRevocationValuesOid = "1.2.840.113549.1.9.16.2.24";
inline constexpr const char* kCadesCTimeStampOid = "1.2.840.113549.1.9.16.2.25";  // id-aa-ets-escTimeStamp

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
bool requestTimeStamp(const std::string& url, const EVP_MD* md, const der::Bytes& data, der::Bytes& token);

// Whether a signing-certificate (v1) or signing-certificate-v2 attribute value
// names this certificate; false when neither is given.
bool signingCertificateNames(const ASN1_TYPE* v1, const ASN1_TYPE* v2, X509* certificate);

// Whether the token is a time-stamp signed by the certificate it carries
// (trust in that certificate is not judged) over data; genTime, if wanted.
bool checkTimeStampToken(const der::Bytes& token, const der::Bytes& data, FILETIME* genTime);

// A memory BIO over the concatenated pieces; one piece is read in place,
// several are joined into storage, which must outlive the BIO.
BIO* piecesBio(DWORD count, const BYTE* pieces[], const DWORD lengths[], std::string& storage);

}  // namespace cades
