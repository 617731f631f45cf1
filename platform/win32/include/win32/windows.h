// Stand-in for the Windows kernel and console services the system calls.
// Names, types and codes follow the platform; WCHAR is wchar_t (UTF-32 here).
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = unsigned char;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using BOOL = int;
using UINT = unsigned int;
using ULONG_PTR = std::uintptr_t;
using WCHAR = wchar_t;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;
using HLOCAL = void*;
using LPDWORD = DWORD*;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// Error codes the stand-ins set (FormatMessageW knows the text of each).
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD NTE_BAD_KEYSET = 0x80090016;
constexpr DWORD NTE_BAD_TYPE = 0x8009000A;
constexpr DWORD NTE_BAD_FLAGS = 0x80090009;
constexpr DWORD NTE_PROV_TYPE_NOT_DEF = 0x80090017;
constexpr DWORD NTE_BAD_UID = 0x80090001;
constexpr DWORD NTE_NO_KEY = 0x8009000D;
constexpr DWORD NTE_BAD_SIGNATURE = 0x80090006;
constexpr DWORD CRYPT_E_NOT_FOUND = 0x80092004;
constexpr DWORD CRYPT_E_ASN1_BADTAG = 0x8009310B;
constexpr DWORD CRYPT_E_BAD_ENCODE = 0x80092002;
constexpr DWORD CRYPT_E_HASH_VALUE = 0x80091007;
constexpr DWORD CRYPT_E_UNEXPECTED_MSG_TYPE = 0x8009200A;
constexpr DWORD CRYPT_E_NO_SIGNER = 0x8009200E;
constexpr DWORD CRYPT_E_REVOKED = 0x80092010;
constexpr DWORD CRYPT_E_NO_REVOCATION_CHECK = 0x80092012;
constexpr DWORD CRYPT_E_REVOCATION_OFFLINE = 0x80092013;
constexpr DWORD CERT_E_EXPIRED = 0x800B0101;
constexpr DWORD CERT_E_UNTRUSTEDROOT = 0x800B0109;
constexpr DWORD CERT_E_CHAINING = 0x800B010A;
constexpr DWORD CERT_E_REVOCATION_FAILURE = 0x800B010E;
constexpr DWORD TRUST_E_CERT_SIGNATURE = 0x80096004;
constexpr DWORD NTE_BAD_ALGID = 0x80090008;
constexpr DWORD NTE_BAD_KEY = 0x80090003;
constexpr DWORD NTE_BAD_PUBLIC_KEY = 0x80090015;
// The CAdES library's own codes.
constexpr DWORD CADES_E_TSP_REPLY = 0xC2110001;     // the time-stamp service refused or answered badly
constexpr DWORD CADES_E_CHAIN_DATA = 0xC2110002;    // chain or revocation data for X Long Type 1 missing
// The chain engine stand-in's own code: an issuer's certificate is neither
// installed nor obtainable from the address its subject names.
constexpr DWORD CERT_E_ISSUER_NOT_OBTAINABLE = 0xC2120001;

DWORD GetLastError();
// Sets the code and clears the detail, so that no stale reason sticks to it.
void SetLastError(DWORD code);

// The reason of a failure in words, kept per thread beside the code: which
// file or URL, what the service or OpenSSL said, which check failed.
// SetLastErrorDetail sets both (detail in UTF-8; null or "" is no detail);
// FormatMessageW appends the detail to the text of that same code. With
// VEXILCSP_DEBUG set, each detail is also printed on standard error.
void SetLastErrorDetail(DWORD code, const char* detail);
// The detail of the current last error, "" when it has none.
const char* GetLastErrorDetail();

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;

// With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is really an LPWSTR* that gets a
// LocalAlloc'ed text ending in "\r\n", as on the platform. Returns the length
// in WCHARs without the NUL, or 0 when the code has no text.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     void* arguments);

HLOCAL LocalAlloc(UINT flags, std::size_t bytes);
HLOCAL LocalFree(HLOCAL memory);

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);

// Console and process services.
constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);
constexpr DWORD FILE_TYPE_UNKNOWN = 0;
constexpr DWORD FILE_TYPE_DISK = 1;
constexpr DWORD FILE_TYPE_CHAR = 2;
constexpr DWORD FILE_TYPE_PIPE = 3;
constexpr UINT CP_UTF8 = 65001;
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

// The process's own arguments (from /proc/self/cmdline), joined with the
// platform's quoting so that CommandLineToArgvW gives them back unchanged.
LPWSTR GetCommandLineW();
// Splits with the platform's rules; the array is one LocalAlloc block,
// released with LocalFree. Null (and the last error) on failure.
LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* numArgs);
BOOL SetConsoleOutputCP(UINT codePage);
HANDLE GetStdHandle(DWORD stdHandle);
DWORD GetFileType(HANDLE file);
// buffer holds `length` UTF-16 units; they reach the terminal as UTF-8.
BOOL WriteConsoleW(HANDLE console, const void* buffer, DWORD length, LPDWORD written, LPVOID reserved);

// Code-page conversion (CP_UTF8 only). Lengths in bytes / WCHARs; -1 means
// NUL-terminated input whose NUL is converted too. With a zero output size the
// needed size is returned.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int bytes, LPWSTR wide, int wideSize);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR text, int bytes,
                        LPCSTR defaultChar, BOOL* usedDefaultChar);
