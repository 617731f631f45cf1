// pdfhost-verify: checks every signature field of a PDF through the signing
// plug-in, as the viewer does.
//
//   pdfhost-verify FILE.pdf
//
// One line per signature with the signer and the verdict; the status is
// non-zero when a signature is invalid or the file was changed after the
// last signature.
#include "vexilcsp/plugin.h"  // before Poppler's Form.h (see certificate_info.h)

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <openssl/cms.h>
#include <openssl/x509.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pdfhost/loader.h"
#include "signature_fields.h"
#include "vexilcsp/deleter.h"

namespace {

struct CmsFacts {
    bool parsed = false;
    std::size_t length = 0;  // of the DER, without the zero padding after it
    SignatureType type = SignatureType::CAdES_BES;
    std::string signer;
};

bool hasUnsigned(CMS_SignerInfo* signer, const char* oid)
{
    Owned<ASN1_OBJECT, ASN1_OBJECT_free> object(OBJ_txt2obj(oid, 1));
    return object && CMS_unsigned_get_attr_by_OBJ(signer, object.get(), -1) >= 0;
}

// The kind of CAdES signature, read from its unsigned attributes.
CmsFacts inspect(const std::string& contents)
{
    CmsFacts facts;
    const auto* start = reinterpret_cast<const unsigned char*>(contents.data());
    const unsigned char* p = start;
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(contents.size())));
    if (!cms) return facts;
    facts.parsed = true;
    facts.length = static_cast<std::size_t>(p - start);
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    CMS_SignerInfo* signer = signers ? sk_CMS_SignerInfo_value(signers, 0) : nullptr;
    if (!signer) return facts;
    if (hasUnsigned(signer, "1.2.840.113549.1.9.16.2.25")) facts.type = SignatureType::CAdES_X_Long_Type_1;
    else if (hasUnsigned(signer, "1.2.840.113549.1.9.16.2.14")) facts.type = SignatureType::CAdES_T;
    CMS_set1_signers_certs(cms.get(), nullptr, 0);
    X509* certificate = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, &certificate, nullptr, nullptr);
    if (certificate) {
        X509_NAME* name = X509_get_subject_name(certificate);
        const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
        unsigned char* utf8 = nullptr;
        const int length =
            index < 0 ? -1 : ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
        if (length >= 0) facts.signer.assign(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
        OPENSSL_free(utf8);
    }
    return facts;
}

const char* typeName(SignatureType type)
{
    switch (type) {
    case SignatureType::CAdES_X_Long_Type_1: return "CAdES-X Long Type 1";
    case SignatureType::CAdES_T: return "CAdES-T";
    default: return "CAdES-BES";
    }
}

int run(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
    if (!in || !doc->isOk()) {
        std::fprintf(stderr, "pdfhost-verify: %s is not a PDF document Poppler can open\n", path.c_str());
        return 2;
    }
    Object catalog = doc->getXRef()->fetch(doc->getXRef()->getRoot());
    const std::vector<SignatureField> fields = findSignatureFields(doc->getXRef(), catalog);
    if (fields.empty()) {
        std::printf("%s: no signatures\n", path.c_str());
        return 1;
    }
    std::string error;
    PluginHandle* handle = getPlugin(error);
    if (!handle) {
        std::fprintf(stderr, "pdfhost-verify: no signing plug-in: %s\n", error.c_str());
        return 3;
    }

    const long long size = static_cast<long long>(file.size());
    long long covered = 0;
    bool allValid = true;
    for (const auto& field : fields) {
        const auto& r = field.byteRange;
        // [0 a b c]: everything from 0 to a and from b to b + c; the hole
        // between is exactly the hexadecimal /Contents string.
        const bool rangeOk = r.size() == 4 && r[0] == 0 && r[1] > 0 && r[2] > r[1] && r[2] <= size && r[3] >= 0 &&
                             r[3] <= size - r[2] && file[static_cast<std::size_t>(r[1])] == '<' &&
                             file[static_cast<std::size_t>(r[2] - 1)] == '>' &&
                             r[2] - r[1] - 2 == static_cast<long long>(field.contents.size()) * 2;
        const CmsFacts facts = inspect(field.contents);
        bool valid = false;
        if (rangeOk && facts.parsed) {
            std::vector<unsigned char> data(file.begin(), file.begin() + r[1]);
            data.insert(data.end(), file.begin() + r[2], file.begin() + r[2] + r[3]);
            const std::vector<unsigned char> signature(field.contents.begin(),
                                                       field.contents.begin() + static_cast<long>(facts.length));
            valid = handle->plugin->verify(facts.type, signature, data);
            covered = std::max(covered, r[2] + r[3]);
        }
        allValid = allValid && valid;
        std::printf("%s: %s, signer \"%s\": %s\n", field.name.c_str(),
                    facts.parsed ? typeName(facts.type) : "not a CAdES signature",
                    facts.signer.empty() ? "?" : facts.signer.c_str(),
                    !rangeOk ? "INVALID (the byte range does not fit the file)" : valid ? "valid" : "INVALID");
    }
    if (covered != size) {
        std::printf("%s: the file was changed after the last signature\n", path.c_str());
        return 1;
    }
    return allValid ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    if (argc != 2) {
        std::fputs("usage: pdfhost-verify FILE.pdf\n", stderr);
        return 2;
    }
    globalParams = std::make_unique<GlobalParams>();
    const int status = run(argv[1]);
    killPlugin();
    return status;
}
