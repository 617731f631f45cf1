// Stand-in for CryptoAPI as the GOST provider offers it: provider contexts,
// certificate stores and contexts, names and properties. Backed by OpenSSL
// with the GOST engine; stores are folders (see README).
#pragma once

#include "win32/windows.h"

using HCRYPTPROV = ULONG_PTR;
using HCERTSTORE = void*;
using HCERTSTOREPROV = ULONG_PTR;

struct CRYPT_INTEGER_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
using CRYPT_OBJID_BLOB = CRYPT_INTEGER_BLOB;
using CERT_NAME_BLOB = CRYPT_INTEGER_BLOB;
using CRYPT_HASH_BLOB = CRYPT_INTEGER_BLOB;
using CRYPT_DATA_BLOB = CRYPT_INTEGER_BLOB;
using CRYPT_DER_BLOB = CRYPT_INTEGER_BLOB;
using PCRYPT_DATA_BLOB = CRYPT_DATA_BLOB*;

struct CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Parameters;
};

struct CRYPT_BIT_BLOB {
    DWORD cbData;
    BYTE* pbData;
    DWORD cUnusedBits;
};

struct CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_BLOB PublicKey;
};

struct CERT_INFO {
    DWORD dwVersion;
    CRYPT_INTEGER_BLOB SerialNumber;  // least significant byte first
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
};
using PCERT_INFO = CERT_INFO*;

struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

struct CRYPT_KEY_PROV_INFO {
    LPWSTR pwszContainerName;  // here: path of the PEM private-key file
    LPWSTR pwszProvName;
    DWORD dwProvType;
    DWORD dwFlags;
    DWORD cProvParam;
    void* rgProvParam;
    DWORD dwKeySpec;
};

constexpr DWORD X509_ASN_ENCODING = 0x1;
constexpr DWORD PKCS_7_ASN_ENCODING = 0x10000;

// Provider.
constexpr DWORD PROV_GOST_2012_256 = 80;
constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
constexpr DWORD PP_VERSION = 5;
constexpr DWORD PP_VERSION_EX = 138;  // 20-byte record, build number first

BOOL CryptAcquireContextA(HCRYPTPROV* prov, LPCSTR container, LPCSTR provider, DWORD provType, DWORD flags);
BOOL CryptGetProvParam(HCRYPTPROV prov, DWORD param, BYTE* data, DWORD* dataLength, DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags);

// Stores.
#define CERT_STORE_PROV_MEMORY (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(2)))
#define CERT_STORE_PROV_SYSTEM_W (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(10)))
constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER = 0x10000;
constexpr DWORD CERT_STORE_READONLY_FLAG = 0x8000;
constexpr DWORD CERT_STORE_OPEN_EXISTING_FLAG = 0x4000;

// CERT_STORE_PROV_SYSTEM_W opens a folder of the store root ($VEXILCSP_CSP_DIR):
// "MY", "ROOT", "CA"; null and ERROR_FILE_NOT_FOUND when the folder is missing.
// CERT_STORE_PROV_MEMORY opens a new empty store held in memory (para unused),
// filled with CertAddEncodedCertificateToStore and CertAddEncodedCRLToStore.
HCERTSTORE CertOpenStore(LPCSTR storeProvider, DWORD encodingType, HCRYPTPROV prov, DWORD flags, const void* para);
BOOL CertCloseStore(HCERTSTORE store, DWORD flags);
// Releases prev; the context returned is the caller's until the next call.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT prev);

constexpr DWORD CERT_FIND_SHA1_HASH = 0x10000;
// Releases prev; the context returned is the caller's (CertFreeCertificateContext).
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encodingType, DWORD findFlags, DWORD findType,
                                          const void* findPara, PCCERT_CONTEXT prev);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context);

constexpr DWORD CERT_STORE_ADD_USE_EXISTING = 2;
constexpr DWORD CERT_STORE_ADD_ALWAYS = 4;
// Adds to a memory store; a certificate already there is not added twice.
// certContext, when not null, gets a context of the stored certificate.
// CRYPT_E_BAD_ENCODE when the bytes are not a certificate (CRL), ERROR_ACCESS_DENIED
// for a folder store.
BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encodingType, const BYTE* encoded, DWORD length,
                                      DWORD addDisposition, PCCERT_CONTEXT* certContext);
// crlContext must be null: this stand-in gives out no CRL contexts.
BOOL CertAddEncodedCRLToStore(HCERTSTORE store, DWORD encodingType, const BYTE* encoded, DWORD length,
                              DWORD addDisposition, const void** crlContext);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT context);

constexpr DWORD CERT_KEY_PROV_INFO_PROP_ID = 2;
constexpr DWORD CERT_SHA1_HASH_PROP_ID = 3;
// With a null data pointer only *dataLength is set. CRYPT_E_NOT_FOUND when the
// certificate has no such property; for a missing key link of a store
// certificate, the error's detail is the NAME.keyprov file that would make one.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, void* data, DWORD* dataLength);

// An encoded OCSPResponse (RFC 6960) that speaks for the certificate.
constexpr DWORD CERT_OCSP_RESPONSE_PROP_ID = 70;
// Only CERT_OCSP_RESPONSE_PROP_ID on a certificate of a memory store (data: a
// CRYPT_DATA_BLOB, copied): the chain engine then takes the response as
// revocation data from that store when it is the additional store, for
// whichever certificate of the chain the response speaks of.
// ERROR_NOT_SUPPORTED for other properties and folder stores.
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, DWORD flags, const void* data);

constexpr DWORD CERT_NAME_ATTR_TYPE = 3;
constexpr DWORD CERT_NAME_ISSUER_FLAG = 0x1;
// typePara is the attribute OID (const char*). Returns the WCHARs written,
// NUL included: 1 (an empty string) when the name lacks the attribute.
DWORD CertGetNameStringW(PCCERT_CONTEXT context, DWORD type, DWORD flags, void* typePara, LPWSTR name,
                         DWORD nameSize);

constexpr DWORD CRYPT_STRING_HEX = 0x4;
BOOL CryptStringToBinaryA(LPCSTR text, DWORD length, DWORD flags, BYTE* binary, DWORD* binaryLength, DWORD* skip,
                          DWORD* usedFlags);

// Revocation lists, as chain elements report them.
struct CRL_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCrlEncoded;
    DWORD cbCrlEncoded;
    void* pCrlInfo;  // not decoded by this stand-in
    HCERTSTORE hCertStore;
};
using PCCRL_CONTEXT = const CRL_CONTEXT*;

// Chain engine. The first members of each block are mandatory; a caller's
// cbSize tells which optional ones it filled in.
using HCERTCHAINENGINE = void*;

struct CERT_ENHKEY_USAGE {
    DWORD cUsageIdentifier;
    LPSTR* rgpszUsageIdentifier;
};

constexpr DWORD USAGE_MATCH_TYPE_AND = 0;
struct CERT_USAGE_MATCH {
    DWORD dwType;
    CERT_ENHKEY_USAGE Usage;
};

struct CERT_CHAIN_PARA {
    DWORD cbSize;
    CERT_USAGE_MATCH RequestedUsage;
    // Optional.
    CERT_USAGE_MATCH RequestedIssuancePolicy;
    DWORD dwUrlRetrievalTimeout;  // milliseconds; 0: the engine's default
    BOOL fCheckRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
    FILETIME* pftCacheResync;
};
using PCERT_CHAIN_PARA = CERT_CHAIN_PARA*;

// Error bits of CERT_TRUST_STATUS.dwErrorStatus.
constexpr DWORD CERT_TRUST_NO_ERROR = 0;
constexpr DWORD CERT_TRUST_IS_NOT_TIME_VALID = 0x1;
constexpr DWORD CERT_TRUST_IS_REVOKED = 0x4;
constexpr DWORD CERT_TRUST_IS_NOT_SIGNATURE_VALID = 0x8;
constexpr DWORD CERT_TRUST_IS_UNTRUSTED_ROOT = 0x20;
constexpr DWORD CERT_TRUST_REVOCATION_STATUS_UNKNOWN = 0x40;
constexpr DWORD CERT_TRUST_INVALID_EXTENSION = 0x100;
constexpr DWORD CERT_TRUST_IS_PARTIAL_CHAIN = 0x10000;
constexpr DWORD CERT_TRUST_IS_OFFLINE_REVOCATION = 0x1000000;
// This stand-in's own: the issuer of the chain's last certificate is in no
// store and could not be fetched from the certificate's caIssuers address.
constexpr DWORD CERT_TRUST_ISSUER_NOT_OBTAINABLE = 0x80000000;

// Information bits of this stand-in: where an element's revocation data came
// from (the caller's additional store, the CRL/ cache, a download).
constexpr DWORD CERT_TRUST_REVOCATION_FROM_ADDITIONAL_STORE = 0x10000000;
constexpr DWORD CERT_TRUST_REVOCATION_FROM_CACHE = 0x20000000;
constexpr DWORD CERT_TRUST_REVOCATION_DOWNLOADED = 0x40000000;

struct CERT_TRUST_STATUS {
    DWORD dwErrorStatus;
    DWORD dwInfoStatus;
};

struct CERT_REVOCATION_CRL_INFO {
    DWORD cbSize;
    PCCRL_CONTEXT pBaseCrlContext;
    PCCRL_CONTEXT pDeltaCrlContext;
    void* pCrlEntry;
    BOOL fDeltaCrlEntry;
};

#define szOID_PKIX_OCSP "1.3.6.1.5.5.7.48.1"

// When an OCSP response decided, pszRevocationOid is szOID_PKIX_OCSP and
// pvOidSpecificInfo a CRYPT_DATA_BLOB* with the encoded OCSPResponse;
// pCrlInfo is then null.
struct CERT_REVOCATION_INFO {
    DWORD cbSize;
    DWORD dwRevocationResult;
    LPCSTR pszRevocationOid;
    LPVOID pvOidSpecificInfo;
    BOOL fHasFreshnessTime;
    DWORD dwFreshnessTime;
    CERT_REVOCATION_CRL_INFO* pCrlInfo;
};

struct CERT_CHAIN_ELEMENT {
    DWORD cbSize;
    PCCERT_CONTEXT pCertContext;
    CERT_TRUST_STATUS TrustStatus;
    CERT_REVOCATION_INFO* pRevocationInfo;  // null when revocation was not checked
};

struct CERT_SIMPLE_CHAIN {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cElement;
    CERT_CHAIN_ELEMENT** rgpElement;  // end certificate first
};

struct CERT_CHAIN_CONTEXT {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cChain;
    CERT_SIMPLE_CHAIN** rgpChain;
};
using PCCERT_CHAIN_CONTEXT = const CERT_CHAIN_CONTEXT*;

constexpr DWORD CERT_CHAIN_CACHE_END_CERT = 0x1;
constexpr DWORD CERT_CHAIN_REVOCATION_CHECK_CHAIN = 0x20000000;
// Offline: revocation data only from the additional store, which is all the
// caller vouches for; neither the network nor the CRL/ folder is touched.
constexpr DWORD CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY = 0x80000000;

// Builds the chain from the additional store's certificates, MY and CA,
// trusting only ROOT, judged at *time (now when null); an issuer found in
// none of them is fetched from the certificate's AIA caIssuers address (DER
// or PKCS#7 certs-only; kept for the process). With
// CERT_CHAIN_REVOCATION_CHECK_CHAIN each certificate's status comes from an
// OCSP response of the additional store, else the OCSP responder its AIA
// names (a good response is kept in memory until its nextUpdate), else a CRL
// of the additional store, else one in CRL/, else one downloaded from its
// distribution point (then cached). An OCSP response counts when signed by
// the issuer or a responder it delegated (id-kp-OCSPSigning), its nonce (if
// any) echoes the request's, and thisUpdate/nextUpdate fit the clock within
// five minutes; unknown, unreachable, malformed, stale or wrongly signed
// answers fall back to the CRLs. A CRL serves for the time when it was
// issued by then or since and was not outdated at that time; a certificate
// counts as revoked only when revoked at or before that time. The time-out
// of each download is dwUrlRetrievalTimeout when given, else 15 seconds.
BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate, FILETIME* time,
                             HCERTSTORE additionalStore, PCERT_CHAIN_PARA chainPara, DWORD flags, LPVOID reserved,
                             PCCERT_CHAIN_CONTEXT* chainContext);
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chainContext);

#define CERT_CHAIN_POLICY_BASE (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(1)))

struct CERT_CHAIN_POLICY_PARA {
    DWORD cbSize;
    DWORD dwFlags;
    void* pvExtraPolicyPara;
};
using PCERT_CHAIN_POLICY_PARA = CERT_CHAIN_POLICY_PARA*;

struct CERT_CHAIN_POLICY_STATUS {
    DWORD cbSize;
    DWORD dwError;
    LONG lChainIndex;
    LONG lElementIndex;
    void* pvExtraPolicyStatus;
};
using PCERT_CHAIN_POLICY_STATUS = CERT_CHAIN_POLICY_STATUS*;

// The base policy: dwError gets CERT_E_EXPIRED, CRYPT_E_REVOKED,
// CERT_E_REVOCATION_FAILURE, CERT_E_UNTRUSTEDROOT, TRUST_E_CERT_SIGNATURE,
// CERT_E_ISSUER_NOT_OBTAINABLE or CERT_E_CHAINING for the first problem
// found, 0 for a good chain. When the chain engine knows why (which address
// failed, what it answered), the calling thread's last error becomes dwError
// with that reason as its detail.
BOOL CertVerifyCertificateChainPolicy(LPCSTR policyOid, PCCERT_CHAIN_CONTEXT chainContext,
                                      PCERT_CHAIN_POLICY_PARA policyPara, PCERT_CHAIN_POLICY_STATUS policyStatus);

// Message parameters, as the CAdES library takes them.
struct CRYPT_ATTRIBUTE {
    LPSTR pszObjId;
    DWORD cValue;
    CRYPT_DATA_BLOB* rgValue;
};

struct CRYPT_SIGN_MESSAGE_PARA {
    DWORD cbSize;
    DWORD dwMsgEncodingType;
    PCCERT_CONTEXT pSigningCert;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    void* pvHashAuxInfo;
    DWORD cMsgCert;
    PCCERT_CONTEXT* rgpMsgCert;
    DWORD cMsgCrl;
    PCCRL_CONTEXT* rgpMsgCrl;
    DWORD cAuthAttr;
    CRYPT_ATTRIBUTE* rgAuthAttr;
    DWORD cUnauthAttr;
    CRYPT_ATTRIBUTE* rgUnauthAttr;
    DWORD dwFlags;
    DWORD dwInnerContentType;
    // Optional.
    CRYPT_ALGORITHM_IDENTIFIER HashEncryptionAlgorithm;
    void* pvHashEncryptionAuxInfo;
};
using PCRYPT_SIGN_MESSAGE_PARA = CRYPT_SIGN_MESSAGE_PARA*;

using PFN_CRYPT_GET_SIGNER_CERTIFICATE = PCCERT_CONTEXT (*)(void* arg, DWORD encodingType, CERT_INFO* signerId,
                                                            HCERTSTORE messageStore);

struct CRYPT_VERIFY_MESSAGE_PARA {
    DWORD cbSize;
    DWORD dwMsgAndCertEncodingType;
    HCRYPTPROV hCryptProv;
    PFN_CRYPT_GET_SIGNER_CERTIFICATE pfnGetSignerCertificate;
    void* pvGetArg;
    // Optional.
    void* pStrongSignPara;
};
using PCRYPT_VERIFY_MESSAGE_PARA = CRYPT_VERIFY_MESSAGE_PARA*;

#include <cstddef>
// The sizes callers put into cbSize: the blocks without their optional members.
constexpr DWORD CERT_CHAIN_PARA_MANDATORY_SIZE = offsetof(CERT_CHAIN_PARA, RequestedIssuancePolicy);
constexpr DWORD CRYPT_SIGN_MESSAGE_PARA_MANDATORY_SIZE = offsetof(CRYPT_SIGN_MESSAGE_PARA, HashEncryptionAlgorithm);
constexpr DWORD CRYPT_VERIFY_MESSAGE_PARA_MANDATORY_SIZE = offsetof(CRYPT_VERIFY_MESSAGE_PARA, pStrongSignPara);
static_assert(CERT_CHAIN_PARA_MANDATORY_SIZE == 32);
static_assert(CRYPT_SIGN_MESSAGE_PARA_MANDATORY_SIZE == 120);
static_assert(CRYPT_VERIFY_MESSAGE_PARA_MANDATORY_SIZE == 32);
static_assert(sizeof(CERT_CHAIN_POLICY_PARA) == 16);
static_assert(sizeof(CERT_CHAIN_POLICY_STATUS) == 24);
