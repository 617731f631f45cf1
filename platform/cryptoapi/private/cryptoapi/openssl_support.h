// OpenSSL helpers shared by the CryptoAPI and CAdES stand-ins (never by the
// system's code).
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "vexilcsp/deleter.h"
#include "win32/file_time.h"
struct CERT_CONTEXT;

// Loads OpenSSL's GOST engine once per process and makes it the default for
// its algorithms. False when the engine cannot be had; later calls retry
// nothing and give the same answer.
bool ensureGostEngine();

// The OpenSSL error queue as one line, then cleared, so that one failure
// never leaks into the next call.
std::string takeOpenSslErrors();

// The certificate of a context, for the caller to free: the store's own
// parsed copy when the context comes from a store, else parsed from its DER.
// Null when it does not parse.
X509* certificateOf(const CERT_CONTEXT* context);

// The DER encoding by an i2d function; empty when encoding fails.
template <class T, class Encode>
std::vector<unsigned char> toDer(T* value, Encode i2d)
{
    unsigned char* buffer = nullptr;
    const int length = value ? i2d(value, &buffer) : 0;
    std::vector<unsigned char> bytes;
    if (length > 0) bytes.assign(buffer, buffer + length);
    OPENSSL_free(buffer);
    return bytes;
}

// A read-only memory BIO over `length` bytes at `data` (not copied: they must
// outlive it). OpenSSL's memory BIO counts in int and reads a negative length
// as a C string, so anything above INT_MAX is refused: null, with the last
// error ERROR_NOT_ENOUGH_MEMORY and a detail naming the size.
BIO* memoryBio(const void* data, std::size_t length);

// A value of a file that may hold it as DER or as PEM (certificates and
// revocation lists of the stores): DER is tried first. Null when neither
// reads; OpenSSL's error queue is left empty either way.
template <class T>
T* readDerOrPem(const std::vector<unsigned char>& bytes, T* (*fromDer)(T**, const unsigned char**, long),
                T* (*fromPem)(BIO*, T**, pem_password_cb*, void*))
{
    const unsigned char* p = bytes.data();
    T* value = fromDer(nullptr, &p, static_cast<long>(bytes.size()));
    if (!value) {
        const Owned<BIO, BIO_free> bio(memoryBio(bytes.data(), bytes.size()));
        value = bio ? fromPem(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    }
    ERR_clear_error();
    return value;
}

// The certificate's common name, else its whole subject on one line; UTF-8,
// for messages.
std::string certificateName(X509* certificate);

// An ASN.1 time as FILETIME; the zero FILETIME when it cannot be read.
FILETIME asn1TimeToFileTime(const ASN1_TIME* time);

// An ASN.1 time as seconds since 1970 (UTC); nothing when it cannot be read.
std::optional<long long> asn1TimeToUnix(const ASN1_TIME* time);
