// Object identifiers of the CAdES attributes (RFC 5126, RFC 5035), shared by
// the CAdES library and the programs that read its signatures.
#pragma once

namespace cades {

// Signed attributes.
inline constexpr const char* kSigningCertificateOid = "1.2.840.113549.1.9.16.2.12";    // ESS v1
inline constexpr const char* kSigningCertificateV2Oid = "1.2.840.113549.1.9.16.2.47";  // ESS v2
// Unsigned attributes.
inline constexpr const char* kSignatureTimeStampOid = "1.2.840.113549.1.9.16.2.14";
inline constexpr const char* kCertificateRefsOid = "1.2.840.113549.1.9.16.2.21";
inline constexpr const char* kRevocationRefsOid = "1.2.840.113549.1.9.16.2.22";
inline constexpr const char* kCertificateValuesOid = "1.2.840.113549.1.9.16.2.23";
inline constexpr const char* kRevocationValuesOid = "1.2.840.113549.1.9.16.2.24";
inline constexpr const char* kCadesCTimeStampOid = "1.2.840.113549.1.9.16.2.25";  // id-aa-ets-escTimeStamp

}  // namespace cades
