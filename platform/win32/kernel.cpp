// Kernel services: last error, message texts, local memory, file times.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "win32/wide_text.h"
#include "win32/windows.h"

namespace {

// Each thread has its own code, so one thread's failure never shows up in another's GetLastError.
thread_local DWORD lastError = ERROR_SUCCESS;
// SetLastError clears it and SetLastErrorDetail replaces it; FormatMessageW appends it only when
// asked for the code it belongs to.
thread_local std::string lastErrorDetail;  // belongs to lastError, never outlives it

// One row of the message table; FormatMessageW finds a row by comparing code with the requested
// id.
struct MessageText {
    DWORD code;
    const wchar_t* text;
};

// Texts of every code that a stand-in sets.
constexpr MessageText kMessages[] = {
    {ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified."},
    {ERROR_ACCESS_DENIED, L"Access is denied."},
    {ERROR_INVALID_HANDLE, L"The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, L"Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, L"The data is invalid."},
    {ERROR_NOT_SUPPORTED, L"The request is not supported."},
    {ERROR_INVALID_PARAMETER, L"The parameter is incorrect."},
    {ERROR_INSUFFICIENT_BUFFER, L"The data area passed to a system call is too small."},
    {ERROR_MORE_DATA, L"More data is available."},
    {ERROR_INTERNET_TIMEOUT, L"The operation timed out."},
    {ERROR_INTERNET_CANNOT_CONNECT, L"A connection with the server could not be established."},
    {NTE_BAD_UID, L"Bad UID."},
    {NTE_BAD_SIGNATURE, L"Invalid Signature."},
    {NTE_BAD_FLAGS, L"Invalid flags specified."},
    {NTE_BAD_TYPE, L"Invalid type specified."},
    {NTE_NO_KEY, L"Key does not exist."},
    {NTE_BAD_KEYSET, L"Keyset does not exist."},
    {NTE_PROV_TYPE_NOT_DEF, L"Provider type not defined."},
    {CRYPT_E_HASH_VALUE, L"The hash value is not correct."},
    {CRYPT_E_BAD_ENCODE, L"An error occurred during encode or decode operation."},
    {CRYPT_E_NOT_FOUND, L"Cannot find object or property."},
    {CRYPT_E_UNEXPECTED_MSG_TYPE, L"Unexpected cryptographic message type."},
    {CRYPT_E_NO_SIGNER, L"The signed cryptographic message does not have a signer for the specified signer index."},
    {CRYPT_E_REVOKED, L"The certificate is revoked."},
    {CRYPT_E_NO_REVOCATION_CHECK, L"The revocation function was unable to check revocation for the certificate."},
    {CRYPT_E_REVOCATION_OFFLINE,
     L"The revocation function was unable to check revocation because the revocation server was offline."},
    {CRYPT_E_ASN1_BADTAG, L"ASN1 bad tag value met."},
    {TRUST_E_CERT_SIGNATURE, L"The signature of the certificate cannot be verified."},
    {NTE_BAD_ALGID, L"Invalid algorithm specified."},
    {NTE_BAD_KEY, L"Bad Key."},
    {NTE_BAD_PUBLIC_KEY, L"Provider's public key is invalid."},
    {CADES_E_TSP_REPLY, L"The time-stamp service refused the request or gave an invalid reply."},
    {CADES_E_CHAIN_DATA, L"The certificate chain or its revocation data needed for the signature could not be obtained."},
    {CERT_E_EXPIRED,
     L"A required certificate is not within its validity period when verifying against the current system clock "
     L"or the timestamp in the signed file."},
    {CERT_E_UNTRUSTEDROOT,
     L"A certificate chain processed, but terminated in a root certificate which is not trusted by the trust "
     L"provider."},
    {CERT_E_CHAINING, L"A certificate chain could not be built to a trusted root authority."},
    {CERT_E_ISSUER_NOT_OBTAINABLE,
     L"The certificate of an issuing certification authority is not installed and could not be obtained from "
     L"the address given in the certificate."},
    {CERT_E_REVOCATION_FAILURE, L"The revocation process could not continue - the certificate(s) could not be checked."},
};

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's algorithm).
void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d)
{
    // Shifts the epoch to day 0 of a March-based year, so a leap day falls at the end of its year.
    // Trace for z = 0: z becomes 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, d 1, m 1, and
    // y goes from 1969 to 1970.
    z += 719468;
    // Floors the division for negative z; one era is 400 years, 146097 days.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    // Day of era, 0 through 146096.
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Year of era, 0 through 399; the subtracted and added terms cancel the leap days so that a
    // plain division by 365 gives the year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March as 0, so January and February are 10 and 11.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    if (m <= 2) ++y;
}

}  // namespace

DWORD GetLastError() { return lastError; }

// Clearing the detail keeps an old explanation from being attached to an unrelated later code.
void SetLastError(DWORD code)
{
    lastError = code;
    lastErrorDetail.clear();
}

void SetLastErrorDetail(DWORD code, const char* detail)
{
    lastError = code;
    // A null detail is stored as empty, which also turns off the debug print below.
    lastErrorDetail = detail ? detail : "";
    // The print happens only when there is a detail and VEXILCSP_DEBUG is set, not empty and not
    // "0".
    const char* debug = std::getenv("VEXILCSP_DEBUG");
    if (!lastErrorDetail.empty() && debug && *debug && std::strcmp(debug, "0") != 0)
        std::fprintf(stderr, "vexilcsp: 0x%08X: %s\n", static_cast<unsigned>(code), lastErrorDetail.c_str());
}

const char* GetLastErrorDetail() { return lastErrorDetail.c_str(); }

// Only FORMAT_MESSAGE_FROM_SYSTEM is served. Source, language and arguments are ignored, so no
// inserts are ever expanded.
DWORD FormatMessageW(DWORD flags, LPCVOID /*source*/, DWORD messageId, DWORD /*languageId*/, LPWSTR buffer,
                     DWORD size, void* /*arguments*/)
{
    // buffer is needed even with FORMAT_MESSAGE_ALLOCATE_BUFFER, because it then carries the
    // address where the new pointer is stored.
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const wchar_t* text = nullptr;
    // The loop does not stop at a match, so a later row with the same code would win.
    for (const auto& m : kMessages)
        if (m.code == messageId) text = m.text;
    if (!text) {
        SetLastError(317);  // ERROR_MR_MID_NOT_FOUND
        return 0;
    }
    std::wstring full = text;
    // The detail joins the text only when the caller asks about this thread's current code,
    // separated by one space.
    if (messageId == lastError && !lastErrorDetail.empty()) full += L" " + utf8ToWide(lastErrorDetail);
    // Ends like a system message. The returned length counts the CR LF but not the terminator:
    // "Access is denied." gives 17 + 2 = 19.
    full += L"\r\n";
    const DWORD length = static_cast<DWORD>(full.size());
    // Here buffer is really an LPWSTR*, size is ignored, and the caller owns the copy and frees it
    // with LocalFree.
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // One more unit for the terminator, which wmemcpy copies along with the text.
        auto* copy = static_cast<wchar_t*>(LocalAlloc(0, (full.size() + 1) * sizeof(wchar_t)));
        if (!copy) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::wmemcpy(copy, full.c_str(), full.size() + 1);
        *reinterpret_cast<LPWSTR*>(buffer) = copy;
        return length;
    }
    // The terminator must fit as well: a length of 19 needs a size of at least 20.
    if (size <= length) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::wmemcpy(buffer, full.c_str(), full.size() + 1);
    return length;
}

// Flags are ignored and the block always comes back zeroed; a request for 0 bytes asks calloc for
// 1.
HLOCAL LocalAlloc(UINT /*flags*/, std::size_t bytes) { return std::calloc(1, bytes ? bytes : 1); }

// Returns null, which is LocalFree's success value.
HLOCAL LocalFree(HLOCAL memory)
{
    std::free(memory);
    return nullptr;
}

// A FILETIME counts 100-ns ticks since 1601-01-01 UTC; a value with the high bit set is rejected,
// as in Win32.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime)
{
    if (!fileTime || !systemTime || (fileTime->dwHighDateTime & 0x80000000u)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const unsigned long long ticks =
        (static_cast<unsigned long long>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    // There are 10,000,000 ticks in a second.
    const unsigned long long seconds = ticks / 10000000ull;
    // 1601-01-01 is 134774 days before 1970-01-01.
    const long long days = static_cast<long long>(seconds / 86400) - 134774;
    const unsigned long long daySeconds = seconds % 86400;
    long long year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);
    // Any year reachable from a tick count without the high bit fits a WORD.
    systemTime->wYear = static_cast<WORD>(year);
    systemTime->wMonth = static_cast<WORD>(month);
    systemTime->wDay = static_cast<WORD>(day);
    // days % 7 is negative for days before 1970, so adding 7 keeps the sum non-negative. The + 4
    // makes day 0 a Thursday when Sunday is 0: (0 + 7 + 4) % 7 = 4.
    systemTime->wDayOfWeek = static_cast<WORD>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    systemTime->wHour = static_cast<WORD>(daySeconds / 3600);
    systemTime->wMinute = static_cast<WORD>(daySeconds / 60 % 60);
    systemTime->wSecond = static_cast<WORD>(daySeconds % 60);
    // ticks / 10000 gives whole milliseconds; % 1000 keeps only the part below one second.
    systemTime->wMilliseconds = static_cast<WORD>(ticks / 10000 % 1000);
    return TRUE;
}
