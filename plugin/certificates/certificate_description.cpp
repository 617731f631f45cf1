// A certificate context turned into the host's certificate description.
#include <algorithm>
#include <vector>

#include "certificates/certificates.h"
#include "vexilcsp/common.h"

namespace {

// Counted in wchar_t units, not bytes.
constexpr DWORD kNameBufferUnits = 2048;

}  // namespace

// CERT_NAME_ATTR_TYPE returns the name's attribute with this OID; the issuer flag reads the
// issuer's name instead of the subject's.
std::string readNameAttribute(PCCERT_CONTEXT certificate, const char* oid, bool issuer)
{
    std::vector<wchar_t> buffer(kNameBufferUnits, L'\0');
    const DWORD written = CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, issuer ? CERT_NAME_ISSUER_FLAG : 0,
                                             const_cast<char*>(oid), buffer.data(), kNameBufferUnits);
    // A result of zero is a failure. An absent attribute comes back as the terminator alone, so
    // the buffer holds an empty string and the result is "".
    if (static_cast<int>(written) <= 0) return {};
    // Forces a terminator in case a long value filled the whole buffer.
    buffer.back() = L'\0';
    return wstringToUtf8(buffer.data());
}

// Reads the SHA-1 hash property twice: once with a null buffer to learn the size, then into a
// vector of that size.
std::string thumbprintHex(PCCERT_CONTEXT certificate)
{
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, nullptr, &size)) return {};
    std::vector<unsigned char> hash(size);
    if (!CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, hash.data(), &size)) return {};
    // Keeps only the bytes the second call reports as written.
    hash.resize(size);
    return bytesToHex(hash);
}

std::string serialNumberHex(PCCERT_CONTEXT certificate)
{
    // CryptoAPI keeps the serial number least significant byte first, hence the reversal below.
    const CRYPT_INTEGER_BLOB& serial = certificate->pCertInfo->SerialNumber;
    std::vector<unsigned char> bytes(serial.pbData, serial.pbData + serial.cbData);
    std::reverse(bytes.begin(), bytes.end());  // most significant first
    return bytesToHex(bytes);
}

// The return value of FileTimeToSystemTime is not checked. mktime reads the fields as local time,
// and tm_isdst 0 means no daylight-saving shift is applied.
time_t fileTimeToTime(const FILETIME& fileTime)
{
    SYSTEMTIME st {};
    FileTimeToSystemTime(&fileTime, &st);
    std::tm tm {};
    // tm counts years from 1900 and months from 0: wYear 2000 gives 100, and wMonth 1 gives 0.
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    tm.tm_isdst = 0;  // standard time
    return std::mktime(&tm);
}

std::unique_ptr<pdfhost::X509CertificateInfo> describeCertificate(PCCERT_CONTEXT certificate)
{
    pdfhost::X509CertificateInfo::EntityInfo subject;
    // Each attribute is read separately; one that is missing leaves its field "".
    subject.commonName = readNameAttribute(certificate, "2.5.4.3", false);
    subject.email = readNameAttribute(certificate, "1.2.840.113549.1.9.1", false);
    subject.organization = readNameAttribute(certificate, "2.5.4.10", false);
    subject.locality = readNameAttribute(certificate, "2.5.4.7", false);
    // The surname and the given name pass through formatPersonName before they are stored.
    subject.surname = formatPersonName(readNameAttribute(certificate, "2.5.4.4", false));
    subject.givenName = formatPersonName(readNameAttribute(certificate, "2.5.4.42", false));
    subject.title = readNameAttribute(certificate, "2.5.4.12", false);
    subject.inn = readNameAttribute(certificate, "1.2.643.100.4", false);
    subject.ogrn = readNameAttribute(certificate, "1.2.643.100.1", false);
    if (subject.ogrn.empty()) subject.ogrn = readNameAttribute(certificate, "1.2.643.100.5", false);  // OGRNIP
    subject.snils = readNameAttribute(certificate, "1.2.643.100.3", false);

    pdfhost::X509CertificateInfo::EntityInfo issuer;
    // Only the issuer's common name is filled in; the other issuer fields stay at their defaults.
    issuer.commonName = readNameAttribute(certificate, "2.5.4.3", true);

    pdfhost::X509CertificateInfo::Validity validity;
    validity.notBefore = fileTimeToTime(certificate->pCertInfo->NotBefore);
    validity.notAfter = fileTimeToTime(certificate->pCertInfo->NotAfter);

    auto info = std::make_unique<pdfhost::X509CertificateInfo>();
    // The nickname is the SHA-1 thumbprint, the identifier that findCertificate looks up.
    info->setNickName(GooString(thumbprintHex(certificate)));
    info->setSerialNumber(GooString(serialNumberHex(certificate)));
    info->setSubjectInfo(std::move(subject));
    info->setIssuerInfo(std::move(issuer));
    info->setValidity(validity);
    // True only for a GOST key with a key-provider link. The linked container is not opened, so
    // this does not show that the key can actually be used.
    info->setHasPrivateKey(certificateHashOid(certificate) != nullptr && hasPrivateKeyLink(certificate));
    return info;
}
