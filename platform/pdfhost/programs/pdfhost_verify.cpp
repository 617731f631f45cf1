// pdfhost-verify: checks every signature field of a PDF through the signing
// plug-in, as the viewer does, and reports what a person needs to rely on it.
//
//   pdfhost-verify [--json] FILE.pdf
//
// Exit status: 0 when every signature is intact and trusted and nothing
// follows the last one; 1 when any is not, or the file has no signature;
// 2 for a usage error or a file (or plug-in) that cannot be read.
#include "vexilcsp/plugin.h"

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <getopt.h>
#include <openssl/cms.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "byte_range.h"
#include "cades/cades_oids.h"
#include "cryptoapi/wincrypt.h"
#include "host_program.h"
#include "pdfhost/loader.h"
#include "signature_fields.h"
#include "vexilcsp/deleter.h"

namespace {

// The program's name, printed before every failure and usage message and in the version line.
constexpr const char* kProgram = "pdfhost-verify";

// Every text this program prints for a person, in one place. The text
// report translates them as it prints; the JSON report keeps them as they
// are, for programs to read.
namespace text {
// Each constant is an untranslated msgid: printText passes it through tr, and kInside, kCache,
// kDownload, kOcsp, kRefused, kNotCades, kBadRange and kSignatureStamp are also stored in Report
// fields, so they reach the JSON as written.
constexpr const char* kUsage =
    "Usage: pdfhost-verify [OPTION]... [--] FILE.pdf\n"
    "Check every signature of a PDF document through the signing plug-in and report\n"
    "whether it is intact and trusted, its signer, chain, times and what it covers.\n"
    "\n"
    "      --json     print the report as one JSON document\n"
    "  -h, --help     show this help, then exit\n"
    "  -V, --version  show the version, then exit\n"
    "\n"
    "Exit status: 0 every signature intact and trusted and nothing after the last one,\n"
    "1 otherwise, 2 usage error or unreadable file.\n";
constexpr const char* kOneFile = "exactly one PDF file must be given";
constexpr const char* kNotPdf = "%s is not a PDF document Poppler can open";
constexpr const char* kNoPlugin = "no signing plug-in: %s";
constexpr const char* kNoSignatures = "%s: no signatures\n";
constexpr const char* kChanged = "%s: the file was changed after the last signature (%lld bytes follow it)\n";
constexpr const char* kVerdictLine = "%s: %s, signer \"%s\": %s\n";
constexpr const char* kValid = "valid";
constexpr const char* kInvalid = "INVALID";
constexpr const char* kNotCades = "not a CAdES signature";
constexpr const char* kBadRange = "the byte range does not fit the file";
constexpr const char* kInside = "inside the signature";
constexpr const char* kCache = "CRL cache";
constexpr const char* kDownload = "download from the distribution point";
constexpr const char* kOcsp = "OCSP responder";
constexpr const char* kNone = "none";
constexpr const char* kYes = "yes";
constexpr const char* kNo = "no";
constexpr const char* kWholeFile = "the whole file";
constexpr const char* kFollowedBy = "the file up to byte %lld; %lld bytes follow";
constexpr const char* kUnknown = "?";
constexpr const char* kRefused = "the plug-in refused the signature";
constexpr const char* kSubject = "  subject: %s\n";
constexpr const char* kIntact = "  intact: %s\n";
constexpr const char* kTrusted = "  trusted: %s (chain: %s; revocation data: %s)\n";
constexpr const char* kSigningTime = "  signing time: %s\n";
constexpr const char* kTimeStamp = "  time-stamp (%s): %s by %s\n";
constexpr const char* kCovers = "  covers: %s\n";
constexpr const char* kReason = "  reason: %s\n";
constexpr const char* kSignatureStamp = "signature";
}  // namespace text

// One time-stamp token found among the signer's unsigned attributes; time and tsa are "?" when the
// token cannot be decoded.
struct TimeStampFacts {
    std::string kind;  // "signature" or "CAdES-C"
    std::string time;
    std::string tsa;
};

// What is known of one signature field. parsed is set once the CMS decodes and has a signer; type
// starts at CAdES-BES and is raised by inspect. valid, intact and trusted come from readVerdict
// and stay false when no verification ran; coveredUpTo and bytesAfter are set only when rangeOk.
struct Report {
    std::string field;
    bool parsed = false;
    bool rangeOk = false;
    SignatureType type = SignatureType::CAdES_BES;
    bool valid = false;
    bool intact = false;
    bool trusted = false;
    std::string reason;
    std::string signer;   // common name
    std::string subject;  // the whole subject
    std::vector<std::string> chain;
    std::string revocation;
    std::optional<std::string> signingTime;
    std::vector<TimeStampFacts> timeStamps;
    long long coveredUpTo = 0;
    long long bytesAfter = 0;
};

// Any type other than the two named ones prints as CAdES-BES, the type a Report starts with.
const char* typeName(SignatureType type)
{
    switch (type) {
    case SignatureType::CAdES_X_Long_Type_1: return "CAdES-X Long Type 1";
    case SignatureType::CAdES_T: return "CAdES-T";
    default: return "CAdES-BES";
    }
}

// Null or unparseable times give "?"; otherwise the UTC time is formatted as YYYY-MM-DDTHH:MM:SSZ,
// 20 characters, well within the 32-byte buffer.
std::string utcText(const ASN1_TIME* time)
{
    std::tm tm {};
    if (!time || !ASN1_TIME_to_tm(time, &tm)) return text::kUnknown;
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

// A memory BIO's data is not NUL-terminated, so the returned length bounds the copy; an empty BIO
// gives an empty string.
std::string bioText(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::string nameText(const X509_NAME* name)
{
    Owned<BIO, BIO_free> out(BIO_new(BIO_s_mem()));
    // RFC 2253 order and escaping, but with ESC_MSB cleared so non-ASCII characters stay as UTF-8
    // bytes instead of being escaped as hex.
    X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    return bioText(out.get());
}

// Takes the first CN entry converted to UTF-8; when the subject has no CN or the conversion fails,
// the whole subject in RFC 2253 form is returned instead.
std::string commonName(X509* certificate)
{
    X509_NAME* name = X509_get_subject_name(certificate);
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    unsigned char* utf8 = nullptr;
    const int length =
        index < 0 ? -1 : ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    std::string result = length >= 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length))
                                     : nameText(name);
    OPENSSL_free(utf8);
    return result;
}

X509_ATTRIBUTE* findUnsigned(CMS_SignerInfo* signer, const char* oid)
{
    // The OID is given in dotted form, and the 1 makes OBJ_txt2obj accept only numeric text, not
    // names; an unparseable OID or a missing attribute yields null.
    Owned<ASN1_OBJECT, ASN1_OBJECT_free> object(OBJ_txt2obj(oid, 1));
    const int index = object ? CMS_unsigned_get_attr_by_OBJ(signer, object.get(), -1) : -1;
    return index < 0 ? nullptr : CMS_unsigned_get_attr(signer, index);
}

// The time and TSA of a time-stamp token attribute.
std::optional<TimeStampFacts> readTimeStamp(CMS_SignerInfo* signer, const char* oid, const char* kind)
{
    X509_ATTRIBUTE* attribute = findUnsigned(signer, oid);
    ASN1_TYPE* value = attribute ? X509_ATTRIBUTE_get0_type(attribute, 0) : nullptr;
    // The attribute's first value must be a SEQUENCE, the DER of the token's ContentInfo; anything
    // else counts as no time-stamp at all.
    if (!value || value->type != V_ASN1_SEQUENCE) return std::nullopt;
    const unsigned char* p = ASN1_STRING_get0_data(value->value.sequence);
    Owned<PKCS7, PKCS7_free> token(d2i_PKCS7(nullptr, &p, ASN1_STRING_length(value->value.sequence)));
    Owned<TS_TST_INFO, TS_TST_INFO_free> info(token ? PKCS7_to_TS_TST_INFO(token.get()) : nullptr);
    // A token that is present but cannot be decoded is still listed, with "?" for its time and
    // authority.
    if (!info) return TimeStampFacts {kind, text::kUnknown, text::kUnknown};
    TimeStampFacts facts {kind, utcText(TS_TST_INFO_get_time(info.get())), ""};
    if (const GENERAL_NAME* name = TS_TST_INFO_get_tsa(info.get())) {
        // A directory name is printed like the signer's subject; other name kinds, such as a URI,
        // use OpenSSL's "TYPE:value" form.
        if (name->type == GEN_DIRNAME) {
            facts.tsa = nameText(name->d.directoryName);
        } else {
            Owned<BIO, BIO_free> out(BIO_new(BIO_s_mem()));
            GENERAL_NAME_print(out.get(), const_cast<GENERAL_NAME*>(name));
            facts.tsa = bioText(out.get());
        }
    } else {
        // No name in the token: the certificate that signed it.
        Owned<STACK_OF(X509), [](STACK_OF(X509)* s) { sk_X509_free(s); }> signers(
            PKCS7_get0_signers(token.get(), nullptr, 0));
        // PKCS7_get0_signers returns a new stack holding the token's own certificates, so only the
        // stack is freed; zero or several signers leave the authority as "?".
        facts.tsa = signers && sk_X509_num(signers.get()) == 1 ? nameText(X509_get_subject_name(sk_X509_value(signers.get(), 0)))
                                                             : text::kUnknown;
    }
    return facts;
}

// Deleters that let Owned and unique_ptr release CryptoAPI store, chain and certificate handles.
void closeStore(HCERTSTORE store) { CertCloseStore(store, 0); }
void freeChain(const CERT_CHAIN_CONTEXT* chain) { CertFreeCertificateChain(chain); }
void freeContext(const CERT_CONTEXT* context) { CertFreeCertificateContext(context); }

// DER-encodes certificate and adds it with CERT_STORE_ADD_ALWAYS, so duplicates are not merged.
// When context is given, it receives the store's own copy, which the caller must free. A
// certificate that fails to encode is skipped.
void addCertificate(HCERTSTORE store, X509* certificate, PCCERT_CONTEXT* context = nullptr)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length > 0)
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, static_cast<DWORD>(length),
                                         CERT_STORE_ADD_ALWAYS, context);
    OPENSSL_free(der);
}

// The signer's chain up to the root as the chain engine builds it, and where
// the signer's revocation data comes from. Asked before the verification,
// so that a list fetched now shows as downloaded.
void describeChain(CMS_ContentInfo* cms, X509* certificate, Report& report)
{
    // The memory store collects every certificate carried in the CMS and serves as the additional
    // store from which the chain engine may draw intermediates.
    Owned<void, closeStore> store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    Owned<STACK_OF(X509), [](STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); }> certificates(CMS_get1_certs(cms));
    for (int i = 0; certificates && i < sk_X509_num(certificates.get()); ++i)
        addCertificate(store.get(), sk_X509_value(certificates.get(), i));
    PCCERT_CONTEXT raw = nullptr;
    // The signer is added last and its store context kept, so the chain starts from the copy that
    // lives beside the CMS certificates; no context means no chain and nothing reported.
    addCertificate(store.get(), certificate, &raw);
    std::unique_ptr<const CERT_CONTEXT, Deleter<freeContext>> context(raw);
    if (!context) return;
    // X Long Type 1 carries its own revocation data: the chain is only drawn here.
    const bool xLong = report.type == SignatureType::CAdES_X_Long_Type_1;
    CERT_CHAIN_PARA para {};
    para.cbSize = CERT_CHAIN_PARA_MANDATORY_SIZE;
    PCCERT_CHAIN_CONTEXT chainRaw = nullptr;
    // Revocation is checked along the whole chain except for X Long Type 1; a chain that cannot be
    // built leaves chain and revocation empty.
    if (!CertGetCertificateChain(nullptr, context.get(), nullptr, store.get(), &para,
                                 xLong ? 0 : CERT_CHAIN_REVOCATION_CHECK_CHAIN, nullptr, &chainRaw))
        return;
    std::unique_ptr<const CERT_CHAIN_CONTEXT, Deleter<freeChain>> chain(chainRaw);
    // Only the first simple chain is read. Its elements run from the signer at index 0 up to the
    // root, each named by its common name or "?".
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    for (DWORD i = 0; i < simple->cElement; ++i) {
        PCCERT_CONTEXT element = simple->rgpElement[i]->pCertContext;
        const unsigned char* p = element->pbCertEncoded;
        Owned<X509, X509_free> x509(d2i_X509(nullptr, &p, static_cast<long>(element->cbCertEncoded)));
        report.chain.push_back(x509 ? commonName(x509.get()) : text::kUnknown);
    }
    const DWORD info = simple->rgpElement[0]->TrustStatus.dwInfoStatus;
    const CERT_REVOCATION_INFO* revocation = simple->rgpElement[0]->pRevocationInfo;
    const bool byOcsp = revocation && revocation->pszRevocationOid &&
                        std::strcmp(revocation->pszRevocationOid, szOID_PKIX_OCSP) == 0;
    // The source is taken from the signer's element only, and order matters: X Long Type 1 and
    // data from the additional store count as inside, and an OCSP answer is named as OCSP before
    // the cache and download flags are consulted. With none of these, it is none.
    report.revocation = xLong                                                ? text::kInside
                        : (info & CERT_TRUST_REVOCATION_FROM_ADDITIONAL_STORE) ? text::kInside
                        : byOcsp                                               ? text::kOcsp
                        : (info & CERT_TRUST_REVOCATION_FROM_CACHE)            ? text::kCache
                        : (info & CERT_TRUST_REVOCATION_DOWNLOADED)            ? text::kDownload
                                                                               : text::kNone;
}

// Everything the report says of a signature that is read from its CMS.
void inspect(const std::string& contents, Report& report, std::size_t& length,
             Owned<CMS_ContentInfo, CMS_ContentInfo_free>& cms)
{
    const auto* start = reinterpret_cast<const unsigned char*>(contents.data());
    const unsigned char* p = start;
    // d2i stops at the end of the CMS structure, so the zero padding filling the rest of /Contents
    // is not read, and length is the encoded size alone.
    cms.reset(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(contents.size())));
    if (!cms) return;
    length = static_cast<std::size_t>(p - start);
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    // Only the first SignerInfo is examined; without one, parsed stays false and the field reports
    // as not CAdES.
    CMS_SignerInfo* signer = signers ? sk_CMS_SignerInfo_value(signers, 0) : nullptr;
    if (!signer) return;
    report.parsed = true;
    // A CAdES-C time-stamp means X Long Type 1 and takes precedence; a signature time-stamp alone
    // means CAdES-T; with neither, the type stays CAdES-BES.
    if (findUnsigned(signer, cades::kCadesCTimeStampOid)) report.type = SignatureType::CAdES_X_Long_Type_1;
    else if (findUnsigned(signer, cades::kSignatureTimeStampOid)) report.type = SignatureType::CAdES_T;
    // Both tokens are listed when present, the signature time-stamp first.
    if (auto stamp = readTimeStamp(signer, cades::kSignatureTimeStampOid, text::kSignatureStamp)) report.timeStamps.push_back(*stamp);
    if (auto stamp = readTimeStamp(signer, cades::kCadesCTimeStampOid, "CAdES-C")) report.timeStamps.push_back(*stamp);
    const int index = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1);
    ASN1_TYPE* time = index < 0 ? nullptr : X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(signer, index), 0);
    // utctime is one member of the union, read here as an ASN1_TIME, which ASN1_TIME_to_tm parses
    // for both UTCTime and GeneralizedTime.
    if (time && (time->type == V_ASN1_UTCTIME || time->type == V_ASN1_GENERALIZEDTIME))
        report.signingTime = utcText(time->value.utctime);
    // Matches each SignerInfo to a certificate carried in the CMS so that get0_algs below can
    // return the signer's certificate; without a match, certificate stays null and signer, subject
    // and chain stay empty.
    CMS_set1_signers_certs(cms.get(), nullptr, 0);
    X509* certificate = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, &certificate, nullptr, nullptr);
    if (certificate) {
        report.signer = commonName(certificate);
        report.subject = nameText(X509_get_subject_name(certificate));
        describeChain(cms.get(), certificate, report);
    }
}

// A failed verdict's reason from the plug-in's stand-ins, and whether it
// concerns trust (the signature itself intact) or the signature.
void readVerdict(bool valid, Report& report)
{
    // A success marks the signature valid, intact and trusted at once.
    report.valid = valid;
    report.intact = report.trusted = valid;
    if (valid) return;
    // The plug-in reports a failure through the thread's last-error code and its detail text, read
    // here right after verify returns.
    const DWORD code = GetLastError();
    report.reason = GetLastErrorDetail();
    // These codes concern the certificate chain, its validity or its revocation, so the signed
    // bytes and signature value were accepted: intact stays true, trusted false. Any other code, 0
    // included, marks the signature itself as broken.
    switch (code) {
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case CERT_E_ISSUER_NOT_OBTAINABLE:
    case CERT_E_EXPIRED:
    case CRYPT_E_REVOKED:
    case CERT_E_REVOCATION_FAILURE:
    case TRUST_E_CERT_SIGNATURE: report.intact = true; break;
    default: break;
    }
    // Without any detail from the platform, the reason is the generic refusal text.
    if (report.reason.empty()) report.reason = text::kRefused;
}

nlohmann::json toJson(const Report& r)
{
    // Texts stay untranslated. Fields that do not apply become JSON null: type for an unparsed
    // CMS, reason for a valid signature, revocation when no chain was read, signingTime when
    // absent. coversWholeFile needs both a fitting range and no trailing bytes.
    nlohmann::json timeStamps = nlohmann::json::array();
    for (const auto& t : r.timeStamps) timeStamps.push_back({{"kind", t.kind}, {"time", t.time}, {"tsa", t.tsa}});
    return {
        {"field", r.field},
        {"type", r.parsed ? typeName(r.type) : nullptr},
        {"valid", r.valid},
        {"intact", r.intact},
        {"trusted", r.trusted},
        {"reason", r.valid ? nullptr : nlohmann::json(r.reason)},
        {"signer", r.signer},
        {"subject", r.subject},
        {"chain", r.chain},
        {"revocation", r.revocation.empty() ? nullptr : nlohmann::json(r.revocation)},
        {"signingTime", r.signingTime ? nlohmann::json(*r.signingTime) : nullptr},
        {"timeStamps", timeStamps},
        {"coversWholeFile", r.rangeOk && r.bytesAfter == 0},
        {"bytesAfter", r.bytesAfter},
    };
}

// Texts of this program are translated; the plug-in's reasons, names and
// times pass through unchanged (gettext returns what it does not know).
void printText(const Report& r)
{
    // A range that does not fit the file is named in the verdict itself; otherwise the verdict
    // follows valid.
    const std::string verdict = !r.rangeOk ? std::string(tr(text::kInvalid)) + " (" + tr(text::kBadRange) + ")"
                                : r.valid  ? tr(text::kValid)
                                           : tr(text::kInvalid);
    std::printf(tr(text::kVerdictLine), r.field.c_str(), r.parsed ? typeName(r.type) : tr(text::kNotCades),
                r.signer.empty() ? text::kUnknown : r.signer.c_str(), verdict.c_str());
    // An unparsed CMS has nothing more to show than the verdict line.
    if (!r.parsed) return;
    std::printf(tr(text::kSubject), r.subject.c_str());
    std::printf(tr(text::kIntact), r.intact ? tr(text::kYes) : tr(text::kNo));
    std::string chain;
    // The chain reads from signer to root, joined as "Signer -> CA -> Root".
    for (const auto& name : r.chain) chain += (chain.empty() ? "" : " -> ") + name;
    // revocation holds one of this file's msgids, so tr translates it like the yes/no words.
    std::printf(tr(text::kTrusted), r.trusted ? tr(text::kYes) : tr(text::kNo),
                chain.empty() ? text::kUnknown : chain.c_str(), tr(r.revocation.empty() ? text::kNone : r.revocation.c_str()));
    std::printf(tr(text::kSigningTime), r.signingTime ? r.signingTime->c_str() : tr(text::kNone));
    // kind goes through tr like the other texts; the time and the authority are printed as read
    // from the token.
    for (const auto& t : r.timeStamps)
        std::printf(tr(text::kTimeStamp), tr(t.kind.c_str()), t.time.c_str(), t.tsa.c_str());
    // Coverage is printed only for a fitting range; coveredUpTo 17886 in an 18000-byte file prints
    // "the file up to byte 17886; 114 bytes follow".
    if (r.rangeOk) {
        const std::string covers = r.bytesAfter == 0 ? tr(text::kWholeFile)
                                                     : format(tr(text::kFollowedBy), r.coveredUpTo, r.bytesAfter);
        std::printf(tr(text::kCovers), covers.c_str());
    }
    // The reason is either one of this file's texts or the platform's detail, which tr returns
    // unchanged.
    if (!r.valid) std::printf(tr(text::kReason), tr(r.reason.c_str()));
}

int run(const std::string& path, bool json)
{
    // One copy of the file; the last signature's covered bytes are made from it in place.
    std::vector<unsigned char> file;
    // The bytes are read here and the document is opened again by path through Poppler; either one
    // failing gives exit status 2, as for an unreadable file.
    const bool read = readWholeFile(path, 0, file);
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
    if (!read || !doc->isOk()) {
        reportFailure(kProgram, format(tr(text::kNotPdf), path.c_str()));
        return kStatusUsage;
    }
    // The catalog object is fetched through the cross-reference's root reference and handed to
    // findSignatureFields.
    Object catalog = doc->getXRef()->fetch(doc->getXRef()->getRoot());
    const std::vector<SignatureField> fields = findSignatureFields(doc->getXRef(), catalog);
    std::string error;
    // The plug-in is loaded only when there is something to verify, so an unsigned file ends with
    // status 1 even when no plug-in is present.
    PluginHandle* handle = fields.empty() ? nullptr : getPlugin(error);
    if (!fields.empty() && !handle) {
        reportFailure(kProgram, format(tr(text::kNoPlugin), error.c_str()));
        return kStatusUsage;
    }

    // covered is the furthest end of any fitting range; the file counts as changed after its last
    // signature when that end falls short of the file size.
    const long long size = static_cast<long long>(file.size());
    long long covered = 0;
    bool allValid = true;
    std::vector<Report> reports;
    for (const auto& field : fields) {
        Report report;
        report.field = field.name;
        const auto& r = field.byteRange;
        // [0 a b c]: everything from 0 to a and from b to b + c; the hole
        // between is exactly the hexadecimal /Contents string.
        report.rangeOk = byterange::rangeFits(r, file.data(), size, field.contents.size());
        std::size_t length = 0;
        Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms;
        // The CMS is read even when the range fails, so the signer and times still reach the
        // report.
        inspect(field.contents, report, length, cms);
        if (report.rangeOk) {
            // With /ByteRange [0 1000 17386 500], the signature covers up to byte 17886; in an
            // 18000-byte file, 114 bytes follow it.
            report.coveredUpTo = r[2] + r[3];
            report.bytesAfter = size - report.coveredUpTo;
            covered = std::max(covered, report.coveredUpTo);
        }
        if (report.rangeOk && report.parsed) {
            std::vector<unsigned char> data;
            // Only the last field may take the buffer, and only if its range ends exactly at the
            // end of the file; no later iteration reads file again, and size was taken beforehand.
            if (&field == &fields.back() && report.coveredUpTo == size) {
                // Nothing reads the file after the last signature: it becomes the data.
                data = std::move(file);
                // Erasing [r[1], r[2]) removes the hole, leaving the two covered pieces joined in
                // place.
                data.erase(data.begin() + r[1], data.begin() + r[2]);
            } else {
                // Otherwise the two covered pieces are copied: r[1] bytes from the start, then
                // r[3] bytes from offset r[2].
                data.reserve(static_cast<std::size_t>(r[1] + r[3]));
                data.assign(file.begin(), file.begin() + r[1]);
                data.insert(data.end(), file.begin() + r[2], file.begin() + r[2] + r[3]);
            }
            // As a viewer does: the whole /Contents, padding included.
            const std::vector<unsigned char> signature(field.contents.begin(), field.contents.end());
            // Cleared so that readVerdict sees the code this verify call leaves, not an older one.
            SetLastError(0);
            readVerdict(handle->plugin->verify(report.type, signature, data), report);
        } else {
            // Nothing is verified, so valid, intact and trusted stay false; the reason says
            // whether the range or the CMS was at fault.
            report.reason = report.rangeOk ? text::kNotCades : text::kBadRange;
        }
        allValid = allValid && report.valid;
        reports.push_back(std::move(report));
    }
    // A file with no fields is never called changed; its status 1 comes from the empty field list.
    const bool changed = !fields.empty() && covered != size;
    if (json) {
        nlohmann::json signatures = nlohmann::json::array();
        for (const auto& report : reports) signatures.push_back(toJson(report));
        const nlohmann::json document = {{"file", path}, {"signatures", signatures},
                                         {"changedAfterLastSignature", changed}};
        // The JSON report goes to standard output as one document indented by two spaces.
        std::printf("%s\n", document.dump(2).c_str());
    } else {
        if (fields.empty()) std::printf(tr(text::kNoSignatures), path.c_str());
        for (const auto& report : reports) printText(report);
        if (changed) std::printf(tr(text::kChanged), path.c_str(), size - covered);
    }
    // Status 0 needs at least one signature, every one of them valid, and nothing after the
    // furthest covered byte.
    return !fields.empty() && allValid && !changed ? kStatusOk : kStatusFailure;
}

}  // namespace

int main(int argc, char** argv)
{
    startHostProgram();
    // --json has no short form: the short option string holds only h and V, while this table maps
    // --json to 'j'.
    static const option options[] = {
        {"json", no_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    bool json = false;
    opterr = 0;  // our own message
    for (int c; (c = getopt_long(argc, argv, "hV", options, nullptr)) != -1;) {
        switch (c) {
        case 'j': json = true; break;
        case 'h': std::fputs(tr(text::kUsage), stdout); return kStatusOk;
        case 'V': printVersion(kProgram); return kStatusOk;
        // getopt_long returns '?' for an unknown option or an unwanted value, and the message
        // names that option from argv.
        default: return reportUsageError(kProgram, unknownOptionMessage(argv));
        }
    }
    // Exactly one operand must remain; a leading "--" lets a file name that starts with '-' be
    // given.
    if (argc - optind != 1) return reportUsageError(kProgram, tr(text::kOneFile));
    // Poppler's global parameters are set up only once the command line is accepted, before any
    // document is opened.
    globalParams = std::make_unique<GlobalParams>();
    const int status = run(argv[optind], json);
    // The plug-in is unloaded after run on every path, whether or not it was loaded.
    killPlugin();
    return status;
}
