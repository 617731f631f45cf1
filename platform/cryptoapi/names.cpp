// Name attributes of certificates, and hexadecimal text to bytes.
#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <cstring>
#include <string>

#include "store_internal.h"

using namespace cryptoapi;

namespace {

// First value of the attribute in the name, as UTF-8; false when absent.
bool attributeUtf8(const X509_NAME* name, const char* oid, std::string& value)
{
    // The final argument 1 accepts only a dotted numeric OID, not a short or long name.
    Owned<ASN1_OBJECT, ASN1_OBJECT_free> object(OBJ_txt2obj(oid, 1));
    if (!name || !object) return false;
    // Searching from -1 finds the first entry of that type, so later repeats of the attribute are
    // ignored.
    const int index = X509_NAME_get_index_by_OBJ(name, object.get(), -1);
    if (index < 0) return false;
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    // Converts from whatever string type the entry uses; the buffer it allocates is released with
    // OPENSSL_free below.
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0) return false;
    value.assign(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isHexBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

DWORD CertGetNameStringW(PCCERT_CONTEXT context, DWORD type, DWORD flags, void* typePara, LPWSTR name,
                         DWORD nameSize)
{
    const CertEntry* entry = entryOf(context);
    // On bad arguments a given buffer is made an empty string and 1 is returned; without a buffer
    // the result is 0.
    if (!entry || type != CERT_NAME_ATTR_TYPE || !typePara) {
        SetLastError(ERROR_INVALID_PARAMETER);
        if (name && nameSize) name[0] = L'\0';
        return name && nameSize ? 1 : 0;
    }
    const X509_NAME* source = (flags & CERT_NAME_ISSUER_FLAG) ? X509_get_issuer_name(entry->x509.get())
                                                               : X509_get_subject_name(entry->x509.get());
    std::string utf8;
    std::wstring wide;
    if (attributeUtf8(source, static_cast<const char*>(typePara), utf8) && !utf8.empty()) {
        // A UTF-8 string never decodes to more wide characters than it has bytes, so this size is
        // enough; the string is then cut to the count written.
        wide.resize(utf8.size());
        const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                                          static_cast<int>(wide.size()));
        wide.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    // Size query: the length needed, NUL included. A value "CA" gives 3, an absent attribute 1.
    if (!name || nameSize == 0) return static_cast<DWORD>(wide.size() + 1);
    // Too long a value is cut to the buffer, NUL included.
    const std::size_t kept = wide.size() < nameSize - 1 ? wide.size() : nameSize - 1;
    std::wmemcpy(name, wide.data(), kept);
    name[kept] = L'\0';
    return static_cast<DWORD>(kept + 1);
}

BOOL CryptStringToBinaryA(LPCSTR text, DWORD length, DWORD flags, BYTE* binary, DWORD* binaryLength, DWORD* skip,
                          DWORD* usedFlags)
{
    if (!text || !binaryLength || flags != CRYPT_STRING_HEX) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A NUL ends the text even inside the given length.
    const std::size_t n = length ? strnlen(text, length) : std::strlen(text);
    std::string bytes;
    // Blanks may stand only between byte pairs. "0A 1f" gives two bytes, while "0 A" or an odd
    // count of digits fails with ERROR_INVALID_DATA.
    for (std::size_t i = 0; i < n;) {
        if (isHexBlank(text[i])) {
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = i + 1 < n ? hexValue(text[i + 1]) : -1;
        if (high < 0 || low < 0) {
            SetLastError(ERROR_INVALID_DATA);
            return FALSE;
        }
        // Example: 'a' then '3' gives 10 << 4 | 3 = 0xA3.
        bytes += static_cast<char>(high << 4 | low);
        i += 2;
    }
    if (skip) *skip = 0;
    if (usedFlags) *usedFlags = CRYPT_STRING_HEX;
    // A null output buffer is a size query: only the decoded length is reported.
    if (!binary) {
        *binaryLength = static_cast<DWORD>(bytes.size());
        return TRUE;
    }
    // Nothing is copied into a buffer that is too small; the caller gets the size it needs along
    // with ERROR_MORE_DATA.
    if (*binaryLength < bytes.size()) {
        *binaryLength = static_cast<DWORD>(bytes.size());
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    std::memcpy(binary, bytes.data(), bytes.size());
    *binaryLength = static_cast<DWORD>(bytes.size());
    return TRUE;
}
