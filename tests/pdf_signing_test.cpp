// pdfhost-sign and pdfhost-verify run as processes over PDFs made at test
// time, checked by independent readers: OpenSSL, pdfinfo and pdfsig.
#include <gtest/gtest.h>

#include <PDFDoc.h>

#include <string>
#include <vector>

#include "signature_fields.h"
#include "signing_world.h"
#include "test_support.h"

namespace {

using testsupport::ProcessResult;
using testsupport::SigningStore;
using testsupport::TempDir;

testsupport::SigningWorld& world() { return testsupport::signingWorld(); }

std::string program(const std::string& name) { return testsupport::binDir() + "/" + name; }

ProcessResult run(const std::vector<std::string>& argv)
{
    return testsupport::runProcess(argv, {{"DADODIZOZ_AVOVEDA", "1"}, {"LANGUAGE", std::nullopt}});
}

class PdfSigning : public testing::Test {
protected:
    void SetUp() override
    {
        const auto made = run({program("make_sample_pdf"), dir / "in.pdf"});
        ASSERT_EQ(made.status, 0) << made.err;
        signer = world().thumbprint("csp/MY/01-gost256.cer");
    }
    ProcessResult sign(const std::string& in, const std::string& out, std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv = {program("pdfhost-sign"), "--cert", signer};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(in);
        argv.push_back(out);
        return run(argv);
    }
    ProcessResult verify(const std::string& file) { return run({program("pdfhost-verify"), file}); }

    TempDir dir;
    SigningStore store {world(), {"csp/MY/01-gost256.cer"}};
    std::string signer;
};

std::vector<SignatureField> signaturesOf(const std::string& path)
{
    PDFDoc doc(std::make_unique<GooString>(path));
    if (!doc.isOk()) return {};
    Object catalog = doc.getXRef()->fetch(doc.getXRef()->getRoot());
    return findSignatureFields(doc.getXRef(), catalog);
}

TEST_F(PdfSigning, SignedFileIsReadByEveryone)
{
    const std::string original = testsupport::readFile(dir / "in.pdf");
    const auto signedRun = sign(dir / "in.pdf", dir / "out.pdf", {"--stamp", "1:300,60,255.1,104.3"});
    ASSERT_EQ(signedRun.status, 0) << signedRun.err;
    EXPECT_EQ(testsupport::readFile(dir / "in.pdf"), original);  // never changed
    const std::string file = testsupport::readFile(dir / "out.pdf");
    EXPECT_EQ(file.compare(0, original.size(), original), 0);  // an incremental update

    const auto verified = verify(dir / "out.pdf");
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.out, "Signature1: CAdES-BES, signer \"Иванов Иван Иванович\": valid\n");

    // OpenSSL checks the CMS of /Contents over the bytes of the byte range.
    const auto fields = signaturesOf(dir / "out.pdf");
    ASSERT_EQ(fields.size(), 1u);
    const auto& r = fields[0].byteRange;
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[2] + r[3], static_cast<long long>(file.size()));
    testsupport::writeFile(dir / "covered.bin", file.substr(0, static_cast<std::size_t>(r[1])) +
                                                    file.substr(static_cast<std::size_t>(r[2])));
    testsupport::writeFile(dir / "signature.der", fields[0].contents);
    testsupport::writeFile(dir / "trusted.pem",
                           testsupport::readFile(world().pki("root.pem")) + testsupport::readFile(world().pki("ca.pem")));
    const auto openssl = run({"openssl", "cms", "-verify", "-engine", "gost", "-binary", "-inform", "DER", "-in",
                              dir / "signature.der", "-content", dir / "covered.bin", "-CAfile", dir / "trusted.pem",
                              "-purpose", "any", "-out", "/dev/null"});
    EXPECT_EQ(openssl.status, 0) << openssl.err;

    const auto info = run({"pdfinfo", dir / "out.pdf"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Pages:           1\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Form:            AcroForm\n"), std::string::npos) << info.out;
    const auto pdfsig = run({"pdfsig", dir / "out.pdf"});
    EXPECT_NE(pdfsig.out.find("Signature #1:"), std::string::npos) << pdfsig.out << pdfsig.err;
    EXPECT_EQ(pdfsig.out.find("Signature #2:"), std::string::npos) << pdfsig.out;
    EXPECT_NE(pdfsig.out.find("ETSI.CAdES.detached"), std::string::npos) << pdfsig.out;
    EXPECT_NE(pdfsig.out.find("Total document signed"), std::string::npos) << pdfsig.out;
}

TEST_F(PdfSigning, ChangesAfterSigningAreCaught)
{
    ASSERT_EQ(sign(dir / "in.pdf", dir / "out.pdf").status, 0);
    const std::string file = testsupport::readFile(dir / "out.pdf");

    // One byte inside the byte range (in the page's text stream region).
    std::string changed = file;
    const auto at = changed.find("stream") + 20;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    testsupport::writeFile(dir / "changed.pdf", changed);
    auto r = verify(dir / "changed.pdf");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("INVALID"), std::string::npos) << r.out;

    // Bytes appended after the signature.
    testsupport::writeFile(dir / "appended.pdf", file + "\n% added later\n");
    r = verify(dir / "appended.pdf");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("changed after the last signature"), std::string::npos) << r.out;
}

TEST_F(PdfSigning, SecondSignatureKeepsTheFirstValid)
{
    ASSERT_EQ(sign(dir / "in.pdf", dir / "once.pdf", {"--stamp", "1:300,60,255.1,104.3"}).status, 0);
    const auto twice = sign(dir / "once.pdf", dir / "twice.pdf", {"--xlong", world().tsa().url()});
    ASSERT_EQ(twice.status, 0) << twice.err;
    const auto r = verify(dir / "twice.pdf");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "Signature1: CAdES-BES, signer \"Иванов Иван Иванович\": valid\n"
              "Signature2: CAdES-X Long Type 1, signer \"Иванов Иван Иванович\": valid\n");
    const auto pdfsig = run({"pdfsig", dir / "twice.pdf"});
    EXPECT_NE(pdfsig.out.find("Signature #2:"), std::string::npos) << pdfsig.out;
}

TEST_F(PdfSigning, BadInputGivesAMessageAndNoOutput)
{
    testsupport::writeFile(dir / "text.pdf", "this is not a PDF document\n");
    // A trailer that names an encryption dictionary whose key cannot be made.
    testsupport::writeFile(
        dir / "encrypted.pdf",
        "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\n"
        "endobj\n3 0 obj\n<< /Filter /Standard /V 1 /R 2 /O <" + std::string(64, 'A') + "> /U <" +
            std::string(64, 'B') + "> /P -4 >>\nendobj\ntrailer\n<< /Size 4 /Root 1 0 R /Encrypt 3 0 R "
            "/ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>] >>\n%%EOF\n");
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {"not a PDF", dir / "text.pdf", {}, "is not a PDF document"},
        {"encrypted", dir / "encrypted.pdf", {}, "is encrypted"},
        {"unknown thumbprint", dir / "in.pdf", {"--cert", std::string(40, 'F')}, "no certificate with the thumbprint"},
        {"signature larger than the hole", dir / "in.pdf", {"--target-size", "100"}, "more than the 100 reserved"},
        {"missing input", dir / "absent.pdf", {}, "cannot read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {program("pdfhost-sign"), "--cert", signer};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(c.input);
        argv.push_back(dir / "out.pdf");
        const auto r = run(argv);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(testsupport::fileExists(dir / "out.pdf"));
        EXPECT_FALSE(testsupport::fileExists(dir / "out.pdf.update"));
        EXPECT_FALSE(testsupport::fileExists(dir / "out.pdf.partial"));
    }
    const auto r = verify(dir / "text.pdf");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("is not a PDF document"), std::string::npos) << r.err;
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new testsupport::SigningEnvironment);  // gtest owns it
    return RUN_ALL_TESTS();
}
