// The GOST engine (the only use of OpenSSL's deprecated engine interface) and
// error text.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "cryptoapi/openssl_support.h"

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "vexilcsp/deleter.h"

namespace {

// Uses a "gost" engine OpenSSL already knows, else loads one through the dynamic engine from
// VEXILCSP_GOST_ENGINE_PATH. Returns a structural reference that the caller frees.
ENGINE* loadById()
{
    ENGINE* engine = ENGINE_by_id("gost");
    if (engine) return engine;
    // Drops the failed lookup's error, so a later report shows only the dynamic load's errors.
    ERR_clear_error();
    // Not in the default engines folder: load the shared object by its path.
    engine = ENGINE_by_id("dynamic");
    if (!engine) return nullptr;
    if (!ENGINE_ctrl_cmd_string(engine, "SO_PATH", VEXILCSP_GOST_ENGINE_PATH, 0) ||
        !ENGINE_ctrl_cmd_string(engine, "ID", "gost", 0) || !ENGINE_ctrl_cmd_string(engine, "LOAD", nullptr, 0)) {
        ENGINE_free(engine);
        return nullptr;
    }
    return engine;
}

bool load()
{
    ENGINE* engine = loadById();
    if (!engine) {
        std::fprintf(stderr, "GOST engine not available: %s\n", takeOpenSslErrors().c_str());
        return false;
    }
    // ENGINE_set_default runs only after a successful init, through the short-circuit.
    const bool ok = ENGINE_init(engine) && ENGINE_set_default(engine, ENGINE_METHOD_ALL);
    if (!ok) std::fprintf(stderr, "GOST engine cannot be initialised: %s\n", takeOpenSslErrors().c_str());
    // The functional reference from ENGINE_init keeps it for the process.
    ENGINE_free(engine);
    return ok;
}

}  // namespace

bool ensureGostEngine()
{
    static std::once_flag once;
    static bool loaded = false;
    // Concurrent first callers wait for one load. A failed load stays failed for the process.
    std::call_once(once, [] { loaded = load(); });
    return loaded;
}

BIO* memoryBio(const void* data, std::size_t length)
{
    // A 3 GiB buffer, for example, is refused here instead of wrapping to a negative int.
    if (length > static_cast<std::size_t>(INT_MAX)) {
        const std::string detail = std::to_string(length) + " bytes are more than OpenSSL can read at once (" +
                                   std::to_string(INT_MAX) + "); split the data or use a smaller file";
        SetLastErrorDetail(ERROR_NOT_ENOUGH_MEMORY, detail.c_str());
        return nullptr;
    }
    // A null pointer with no bytes still makes an empty BIO, never a C string.
    static const unsigned char empty = 0;
    BIO* bio = BIO_new_mem_buf(length ? data : &empty, static_cast<int>(length));
    if (!bio) SetLastErrorDetail(ERROR_NOT_ENOUGH_MEMORY, takeOpenSslErrors().c_str());
    return bio;
}

std::string takeOpenSslErrors()
{
    std::string text;
    unsigned long code = 0;
    const char* data = nullptr;
    int flags = 0;
    // Each call pops one error, so the loop drains the queue.
    while ((code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0) {
        char buffer[256];
        // Texts longer than the 256-byte buffer are cut short.
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
        // The text beside the code is often the point: what a service answered, which file.
        if ((flags & ERR_TXT_STRING) && data && *data) text += std::string(" (") + data + ")";
    }
    return text.empty() ? "unknown OpenSSL error" : text;
}

std::optional<long long> asn1TimeToUnix(const ASN1_TIME* time)
{
    std::tm tm {};
    if (!time || !ASN1_TIME_to_tm(time, &tm)) {
        ERR_clear_error();
        return std::nullopt;
    }
    // timegm reads the broken-down time as UTC, matching ASN.1 times.
    return static_cast<long long>(timegm(&tm));
}

FILETIME asn1TimeToFileTime(const ASN1_TIME* time)
{
    const auto seconds = asn1TimeToUnix(time);
    return seconds ? unixToFileTime(*seconds) : FILETIME {};
}

std::string certificateName(X509* certificate)
{
    X509_NAME* name = X509_get_subject_name(certificate);
    // Only the first common name is used.
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    unsigned char* utf8 = nullptr;
    const int length =
        index < 0 ? -1 : ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    // A missing or unconvertible CN leaves the string empty. OPENSSL_free accepts the null
    // pointer.
    std::string common(length > 0 ? reinterpret_cast<char*>(utf8) : "",
                       length > 0 ? static_cast<std::size_t>(length) : 0);
    OPENSSL_free(utf8);
    ERR_clear_error();
    if (!common.empty()) return common;
    Owned<BIO, BIO_free> bio(BIO_new(BIO_s_mem()));
    // Prints the subject on one line with high-bit escaping removed, so UTF-8 passes through
    // unescaped.
    if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate), 0,
                                   XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return "?";
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}
