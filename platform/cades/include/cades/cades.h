// Stand-in for the CAdES library: detached CAdES-BES, CAdES-T and CAdES-X
// Long Type 1 signatures over OpenSSL CMS with the GOST engine (RFC 5126,
// ETSI TS 101 733). Parameter blocks carry their size in dwSize/cbSize; the
// library reads an optional member only when the size says it is there.
#pragma once

#include <cstddef>

#include "cryptoapi/wincrypt.h"

constexpr DWORD CADES_BES = 1;
constexpr DWORD CADES_T = 5;
constexpr DWORD CADES_X_LONG_TYPE_1 = 0x5D;

struct CADES_AUTH_PARA;  // authentication at a service; not supported here
struct CADES_PROXY_PARA;

struct CADES_SERVICE_CONNECTION_PARA {
    DWORD dwSize;
    LPCWSTR wszUri;
    CADES_AUTH_PARA* pAuthPara;
};

struct CADES_SIGN_PARA {
    DWORD dwSize;
    DWORD dwCadesType;
    PCCERT_CONTEXT pSignerCert;
    LPCSTR szHashAlgorithm;
    HCERTSTORE hAdditionalStore;
    CADES_SERVICE_CONNECTION_PARA* pTspConnectionPara;
    CADES_PROXY_PARA* pProxyPara;
    void* pCadesExtraPara;
};

struct CADES_SIGN_MESSAGE_PARA {
    DWORD dwSize;
    CRYPT_SIGN_MESSAGE_PARA* pSignMessagePara;
    CADES_SIGN_PARA* pCadesSignPara;
};

struct CADES_VERIFICATION_PARA {
    DWORD dwSize;
    CADES_PROXY_PARA* pProxyPara;
    HCERTSTORE hStore;
    BOOL bReserved2;
    void* pReserved3;
    DWORD dwCadesType;
    void* pCadesExtraPara;
};

struct CADES_VERIFY_MESSAGE_PARA {
    DWORD dwSize;
    CRYPT_VERIFY_MESSAGE_PARA* pVerifyMessagePara;
    CADES_VERIFICATION_PARA* pCadesVerifyPara;
};

// dwStatus of the verification result.
constexpr DWORD CADES_VERIFY_SUCCESS = 0;
constexpr DWORD CADES_VERIFY_INVALID_SIGNATURE = 1;
constexpr DWORD CADES_VERIFY_SIGNER_NOT_FOUND = 2;
constexpr DWORD CADES_VERIFY_NO_SIGNING_CERTIFICATE_ATTRIBUTE = 3;
constexpr DWORD CADES_VERIFY_NO_VALID_SIGNATURE_TIMESTAMP = 4;
constexpr DWORD CADES_VERIFY_NO_VALID_CADES_C_TIMESTAMP = 5;
constexpr DWORD CADES_VERIFY_MISSING_VALIDATION_DATA = 6;
constexpr DWORD CADES_VERIFY_SIGNER_NOT_TRUSTED = 7;      // no chain to a certificate in ROOT/
constexpr DWORD CADES_VERIFY_SIGNER_NOT_TIME_VALID = 8;   // expired or not yet valid when it counts
constexpr DWORD CADES_VERIFY_SIGNER_REVOKED = 9;          // revoked by the time that counts
constexpr DWORD CADES_VERIFY_NO_REVOCATION_DATA = 10;     // the signer's revocation status is unknown
constexpr DWORD CADES_VERIFY_TSA_NOT_TRUSTED = 11;        // a time-stamp's TSA is not trusted then

struct CADES_VERIFICATION_INFO {
    DWORD dwSize;
    DWORD dwStatus;
    PCCERT_CONTEXT pSignerCert;      // null when the signer's certificate is not in the message
    FILETIME* pSigningTime;          // null when the signature has no signing-time
    FILETIME* pSignatureTimeStampTime;  // null without a signature time-stamp
};

constexpr DWORD CADES_SERVICE_CONNECTION_PARA_SIZE = sizeof(CADES_SERVICE_CONNECTION_PARA);
constexpr DWORD CADES_SIGN_PARA_SIZE = sizeof(CADES_SIGN_PARA);
constexpr DWORD CADES_SIGN_MESSAGE_PARA_SIZE = sizeof(CADES_SIGN_MESSAGE_PARA);
constexpr DWORD CADES_VERIFICATION_PARA_SIZE = sizeof(CADES_VERIFICATION_PARA);
constexpr DWORD CADES_VERIFY_MESSAGE_PARA_SIZE = sizeof(CADES_VERIFY_MESSAGE_PARA);
static_assert(CADES_SERVICE_CONNECTION_PARA_SIZE == 24);
static_assert(CADES_SIGN_PARA_SIZE == 56);
static_assert(CADES_SIGN_MESSAGE_PARA_SIZE == 24);
static_assert(CADES_VERIFICATION_PARA_SIZE == 56);
static_assert(CADES_VERIFY_MESSAGE_PARA_SIZE == 24);

// Signs the concatenation of the pieces. *signedBlob gets a blob the caller
// releases with CadesFreeBlob. FALSE and the last error on failure.
BOOL CadesSignMessage(CADES_SIGN_MESSAGE_PARA* para, BOOL detached, DWORD count, const BYTE* pieces[],
                      DWORD lengths[], CRYPT_DATA_BLOB** signedBlob);
BOOL CadesFreeBlob(CRYPT_DATA_BLOB* blob);

// Verifies the signer at signerIndex of a detached signature over the
// concatenation of the pieces, as a signature of the requested CAdES type.
// TRUE with *info (released by CadesFreeVerificationInfo) when the message
// could be examined; info->dwStatus tells the verdict, and for a failed one
// the last error and its detail say which check failed and why. FALSE when it
// is not a detached signed message or has no such signer. Zero bytes after
// the message's outer encoding are ignored (a signature taken from a padded
// field); any other trailing byte is refused. BER is accepted.
//
// Trust: the signer's certificate must chain to ROOT/ through the message's
// certificates, CA/ and (X Long Type 1) its certificate values, and be valid
// and unrevoked now (CAdES-BES) or at the signature time-stamp's time
// (CAdES-T, X Long Type 1). Revocation data: the chain engine's (CRL cache,
// distribution points) for CAdES-BES and CAdES-T; for X Long Type 1 only the
// revocation values inside the signature, offline. Every time-stamp's TSA must
// be trusted the same way at the time-stamp's own time.
BOOL CadesVerifyDetachedMessage(CADES_VERIFY_MESSAGE_PARA* para, DWORD signerIndex, const BYTE* signature,
                                DWORD signatureLength, DWORD count, const BYTE* pieces[], DWORD lengths[],
                                CADES_VERIFICATION_INFO** info);
BOOL CadesFreeVerificationInfo(CADES_VERIFICATION_INFO* info);
