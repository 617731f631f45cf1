// pdfhost-sign and pdfhost-verify run as processes over PDFs made at test
// time, checked by independent readers: OpenSSL, pdfinfo and pdfsig.
#include <gtest/gtest.h>

#include <PDFDoc.h>
#include <UTF.h>
#include <goo/gmem.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "signature_fields.h"
#include "signing_world.h"
#include "test_support.h"
#include "win32/wide_text.h"

namespace {

using testsupport::ProcessResult;
using testsupport::SigningStore;
using testsupport::TempDir;

// Runs the pdfhost-sign, pdfhost-verify and pdfhost-info programs as child processes on PDFs built
// during each test, and checks their exit statuses, their stdout and stderr text, and the files
// they leave. The PdfSigning fixture writes in.pdf into a fresh temporary directory and looks up
// the signing certificate's thumbprint before each test. Its sign and verify helpers assemble
// argument vectors and pass them to runHostProgram; tests that need environment variables call
// testsupport::runProcess directly. Signed output is read back through Poppler (signaturesOf,
// signedField, utf8Of) and through openssl, pdfinfo and pdfsig, so no result rests only on the
// program being tested. main registers a testsupport::SigningEnvironment with gtest before
// RUN_ALL_TESTS, and every helper reaches the shared signing world through world().
testsupport::SigningWorld& world() { return testsupport::signingWorld(); }

using testsupport::program;
// Plain runs go through this pointer; runs that set or clear environment variables use
// testsupport::runProcess instead.
constexpr auto run = &testsupport::runHostProgram;

// The verdict lines of pdfhost-verify's report, without the indented details.
std::string verdicts(const std::string& report)
{
    // line is reused on each pass; lines collects only the kept lines.
    std::string lines, line;
    // start always points just past the previous newline, so each pass takes exactly one line.
    for (std::size_t start = 0; start < report.size();) {
        const std::size_t end = report.find('\n', start);
        // Each piece keeps its own trailing newline, and a last line without one runs to the end.
        // For example, "A: valid\n  intact: yes\nB: valid" yields "A: valid\nB: valid".
        line = report.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
        // rfind with position 0 is a prefix test: only lines that begin with two spaces (the
        // detail lines) are dropped.
        if (line.rfind("  ", 0) != 0) lines += line;
        // When no newline is left, jumping to report.size() ends the loop after the last piece.
        start = end == std::string::npos ? report.size() : end + 1;
    }
    return lines;
}

// Every test gets its own directory, certificate store and thumbprint, so no file or store carries
// over from one test to the next.
class PdfSigning : public testing::Test {
protected:
    // Members are initialised before SetUp runs, so dir and store already exist here.
    void SetUp() override
    {
        // make_sample_pdf writes the one-page document that most tests sign.
        const auto made = run({program("make_sample_pdf"), dir / "in.pdf"});
        // A fatal failure in SetUp makes gtest skip the test body.
        ASSERT_EQ(made.status, 0) << made.err;
        // This is the same certificate that the fixture's store is built with.
        signer = world().thumbprint("csp/MY/01-gost256.cer");
    }
    // extra goes between --cert and the two operands so that the program reads it as options; in
    // and out always come last.
    ProcessResult sign(const std::string& in, const std::string& out, std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv = {program("pdfhost-sign"), "--cert", signer};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(in);
        argv.push_back(out);
        return run(argv);
    }
    // The report goes to stdout, and the exit status carries the verdict (0, 1 or 2, as
    // VerificationExitStatuses checks).
    ProcessResult verify(const std::string& file) { return run({program("pdfhost-verify"), file}); }

    // dir is declared first, so it is constructed before store and signer.
    TempDir dir;
    // Lists only the GOST certificate; tests that need more certificates, or a different trust
    // setting, construct their own SigningStore for the length of a case.
    SigningStore store {world(), {"csp/MY/01-gost256.cer"}};
    // Set in SetUp from the store's certificate.
    std::string signer;
};

// Returns an empty vector when Poppler cannot open the file, so a caller's size assertion fails
// instead of reading a missing field.
std::vector<SignatureField> signaturesOf(const std::string& path)
{
    PDFDoc doc(std::make_unique<GooString>(path));
    if (!doc.isOk()) return {};
    // The trailer's /Root reference is resolved to the catalog dictionary, which
    // findSignatureFields walks from.
    Object catalog = doc.getXRef()->fetch(doc.getXRef()->getRoot());
    return findSignatureFields(doc.getXRef(), catalog);
}

// Signs with a visible stamp, then checks the result three ways: the file layout, the program's
// own verdict, and independent checks by openssl, pdfinfo and pdfsig.
TEST_F(PdfSigning, SignedFileIsReadByEveryone)
{
    const std::string original = testsupport::readFile(dir / "in.pdf");
    // The stamp is given as PAGE:X,Y,W,H, the form that CommandLines shows the program asks for.
    const auto signedRun = sign(dir / "in.pdf", dir / "out.pdf", {"--stamp", "1:300,60,255.1,104.3"});
    ASSERT_EQ(signedRun.status, 0) << signedRun.err;
    // The input file must come out byte for byte the same.
    EXPECT_EQ(testsupport::readFile(dir / "in.pdf"), original);  // never changed
    const std::string file = testsupport::readFile(dir / "out.pdf");
    // A result of 0 means out.pdf starts with every byte of in.pdf, so the signature was appended
    // instead of the file being rewritten.
    EXPECT_EQ(file.compare(0, original.size(), original), 0);  // an incremental update

    const auto verified = verify(dir / "out.pdf");
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    // Only verdict lines are compared, because the detail lines contain times that vary between
    // runs.
    EXPECT_EQ(verdicts(verified.out), "Signature1: CAdES-BES, signer \"Иванов Иван Иванович\": valid\n");

    // OpenSSL checks the CMS of /Contents over the bytes of the byte range.
    const auto fields = signaturesOf(dir / "out.pdf");
    ASSERT_EQ(fields.size(), 1u);
    const auto& r = fields[0].byteRange;
    ASSERT_EQ(r.size(), 4u);
    // The first range must start at the beginning of the file.
    EXPECT_EQ(r[0], 0);
    // The second range must end exactly at the end of the file, so only the gap between the ranges
    // is left unsigned.
    EXPECT_EQ(r[2] + r[3], static_cast<long long>(file.size()));
    // The first piece runs from offset 0 with length r[1], and the second runs from offset r[2] to
    // the end. For example, [0 1000 9000 500] on a 9500-byte file gives bytes 0–999 followed by
    // 9000–9499, which skips the /Contents gap.
    testsupport::writeFile(dir / "covered.bin", file.substr(0, static_cast<std::size_t>(r[1])) +
                                                    file.substr(static_cast<std::size_t>(r[2])));
    // contents holds the raw CMS bytes, which are written as DER for openssl.
    testsupport::writeFile(dir / "signature.der", fields[0].contents);
    // The root and the intermediate PEMs are joined into one file so that openssl can build the
    // whole chain.
    testsupport::writeFile(dir / "trusted.pem",
                           testsupport::readFile(world().pki("root.pem")) + testsupport::readFile(world().pki("ca.pem")));
    // -engine gost supplies the GOST algorithms, -binary keeps line endings in the content
    // unchanged, and -purpose any drops the key-usage check; the output goes to /dev/null because
    // only the status matters.
    const auto openssl = run({"openssl", "cms", "-verify", "-engine", "gost", "-binary", "-inform", "DER", "-in",
                              dir / "signature.der", "-content", dir / "covered.bin", "-CAfile", dir / "trusted.pem",
                              "-purpose", "any", "-out", "/dev/null"});
    EXPECT_EQ(openssl.status, 0) << openssl.err;

    const auto info = run({"pdfinfo", dir / "out.pdf"});
    EXPECT_EQ(info.status, 0) << info.err;
    // The spacing matches pdfinfo's aligned labels exactly, so a different page count fails this
    // check.
    EXPECT_NE(info.out.find("Pages:           1\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Form:            AcroForm\n"), std::string::npos) << info.out;
    const auto pdfsig = run({"pdfsig", dir / "out.pdf"});
    EXPECT_NE(pdfsig.out.find("Signature #1:"), std::string::npos) << pdfsig.out << pdfsig.err;
    // pdfsig must not report a second signature.
    EXPECT_EQ(pdfsig.out.find("Signature #2:"), std::string::npos) << pdfsig.out;
    EXPECT_NE(pdfsig.out.find("ETSI.CAdES.detached"), std::string::npos) << pdfsig.out;
    // pdfsig says so only when the signature reaches the end of the file.
    EXPECT_NE(pdfsig.out.find("Total document signed"), std::string::npos) << pdfsig.out;
}

TEST_F(PdfSigning, ChangesAfterSigningAreCaught)
{
    // Signs without a stamp; both tampered copies below start from this output.
    ASSERT_EQ(sign(dir / "in.pdf", dir / "out.pdf").status, 0);
    const std::string file = testsupport::readFile(dir / "out.pdf");

    // One byte inside the byte range (in the page's text stream region).
    std::string changed = file;
    // Takes the first occurrence of "stream" and moves 20 bytes past it. XOR with 0x01 always
    // changes the byte, so the signed bytes no longer match.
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
    // The appended case is told apart from the flipped byte by this message, not by INVALID.
    EXPECT_NE(r.out.find("changed after the last signature"), std::string::npos) << r.out;
}

TEST_F(PdfSigning, SecondSignatureKeepsTheFirstValid)
{
    // The first signature carries a stamp; the second signs the already signed file.
    ASSERT_EQ(sign(dir / "in.pdf", dir / "once.pdf", {"--stamp", "1:300,60,255.1,104.3"}).status, 0);
    // --xlong takes the URL of the time-stamp service and produces the CAdES-X Long Type 1 form
    // expected below.
    const auto twice = sign(dir / "once.pdf", dir / "twice.pdf", {"--xlong", world().tsa().url()});
    ASSERT_EQ(twice.status, 0) << twice.err;
    const auto r = verify(dir / "twice.pdf");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Verdicts are listed in field order, and the first signature must still be valid after the
    // second update.
    EXPECT_EQ(verdicts(r.out),
              "Signature1: CAdES-BES, signer \"Иванов Иван Иванович\": valid\n"
              "Signature2: CAdES-X Long Type 1, signer \"Иванов Иван Иванович\": valid\n");
    const auto pdfsig = run({"pdfsig", dir / "twice.pdf"});
    EXPECT_NE(pdfsig.out.find("Signature #2:"), std::string::npos) << pdfsig.out;
}

TEST_F(PdfSigning, BadInputGivesAMessageAndNoOutput)
{
    // The text file is reused by the verify check after the loop.
    testsupport::writeFile(dir / "text.pdf", "this is not a PDF document\n");
    // A trailer that names an encryption dictionary whose key cannot be made.
    testsupport::writeFile(
        dir / "encrypted.pdf",
        "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\n"
        "endobj\n3 0 obj\n<< /Filter /Standard /V 1 /R 2 /O <" + std::string(64, 'A') + "> /U <" +
            std::string(64, 'B') + "> /P -4 >>\nendobj\ntrailer\n<< /Size 4 /Root 1 0 R /Encrypt 3 0 R "
            "/ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>] >>\n%%EOF\n");
    // name labels the trace, options are added after the fixture's --cert, and message is a
    // substring that stderr must contain.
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
    // All cases write to the same out.pdf, so each one also proves that a failed run leaves
    // nothing behind for the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // options follow --cert signer, so the unknown-thumbprint case expects its later --cert
        // value to be the one used.
        std::vector<std::string> argv = {program("pdfhost-sign"), "--cert", signer};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(c.input);
        argv.push_back(dir / "out.pdf");
        const auto r = run(argv);
        // Only a nonzero status is required here; the exact codes are pinned in CommandLines.
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(testsupport::fileExists(dir / "out.pdf"));
        // Beyond out.pdf, neither the .update nor the .partial name may remain after a failure.
        EXPECT_FALSE(testsupport::fileExists(dir / "out.pdf.update"));
        EXPECT_FALSE(testsupport::fileExists(dir / "out.pdf.partial"));
    }
    // verify refuses a non-PDF with the same wording that sign uses.
    const auto r = verify(dir / "text.pdf");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("is not a PDF document"), std::string::npos) << r.err;
}

// A one-page PDF whose form has the given fields (dictionaries without the
// page reference, which is object 3).
std::string pdfWithFields(const std::vector<std::string>& fields)
{
    // Objects 1–3 are the catalog, the page tree and the page; the first and third are left open
    // so that field references can be added before the arrays are closed.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots ["};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Field i becomes object 4 + i. For example, two fields give "4 0 R " and then "5 0 R ".
        const std::string ref = std::to_string(4 + i) + " 0 R ";
        objects[0] += ref;
        // Each field is listed both in /Fields and in the page's /Annots, so it is a form field
        // and also a widget on page 1.
        objects[2] += ref;
        // Drops the final two characters, which must be ">>", and adds the page back-reference.
        // For example, "<< /T (A) >>" becomes "<< /T (A)  /P 3 0 R >>".
        objects.push_back(fields[i].substr(0, fields[i].size() - 2) + " /P 3 0 R >>");
    }
    // This closes the /Fields array, the /AcroForm dictionary and the catalog.
    objects[0] += "] >> >>";
    objects[2] += "] >>";
    return testsupport::buildPdf(objects);
}

// A text string of the PDF as UTF-8, decoded by Poppler.
std::string utf8Of(const GooString& text)
{
    // TextStringToUCS4 allocates the buffer, and it must be released with gfree.
    Unicode* units = nullptr;
    const int n = TextStringToUCS4(text.toStr(), &units);
    // The characters are copied into wide before units is freed on the next line.
    const std::wstring wide(units, units + n);
    gfree(units);
    return wideToUtf8(wide.c_str());
}

// The signature dictionary and widget of the field `name`, read by Poppler.
struct SignedField {
    // found stays false when the file cannot be opened or has no field of that name; the other
    // members are then left empty or 0.
    bool found = false;
    // Holds only the keys Reason, Location, ContactInfo and SubFilter, and only those present as a
    // string or a name.
    std::map<std::string, std::string> value;  // text entries of /V
    // The widget's /Rect exactly as written, without reordering its corners.
    std::vector<double> rect;
    // The /BBox of the normal appearance stream; empty when there is none.
    std::vector<double> appearanceBox;
    // The page number that Poppler finds for the widget's /P; stays 0 when /P is not a reference.
    int page = 0;
};

SignedField signedField(const std::string& path, const std::string& name)
{
    SignedField result;
    PDFDoc doc(std::make_unique<GooString>(path));
    if (!doc.isOk()) return result;
    Object catalog = doc.getXRef()->fetch(doc.getXRef()->getRoot());
    // Gives the references of the field and of its widget; when it is empty, the name was not
    // found.
    const auto named = findField(doc.getXRef(), catalog, name);
    if (!named) return result;
    result.found = true;
    Object field = doc.getXRef()->fetch(named->field);
    // The field's /V is the signature dictionary.
    Object value = field.dictLookup("V");
    for (const char* key : {"Reason", "Location", "ContactInfo", "SubFilter"}) {
        Object entry = value.dictLookup(key);
        // Text strings are decoded to UTF-8; names such as /SubFilter are stored as they are, and
        // any other type leaves the key absent.
        if (entry.isString()) result.value[key] = utf8Of(*entry.getString());
        if (entry.isName()) result.value[key] = entry.getName();
    }
    Object widget = doc.getXRef()->fetch(named->widget);
    // A missing or non-array entry gives an empty vector.
    auto numbers = [](const Object& array) {
        std::vector<double> v;
        for (int i = 0; array.isArray() && i < array.arrayGetLength(); ++i) v.push_back(array.arrayGet(i).getNum());
        return v;
    };
    result.rect = numbers(widget.dictLookup("Rect"));
    // /AP /N is the normal appearance, the one whose /BBox the stamp sets.
    Object appearance = widget.dictLookup("AP").dictLookup("N");
    if (appearance.isStream()) result.appearanceBox = numbers(appearance.streamGetDict()->lookup("BBox"));
    // The NF lookup keeps /P as an unresolved reference, which is what findPage needs.
    const Object& page = widget.dictLookupNF("P");
    if (page.isRef()) result.page = doc.findPage(page.getRef());
    return result;
}

TEST_F(PdfSigning, ReasonLocationAndContactAreInTheSignature)
{
    // Mixes the --opt=value and --opt value forms, so both are parsed.
    const auto r = sign(dir / "in.pdf", dir / "out.pdf",
                        {"--field", "Director", "--reason=Согласовано", "--location", "Москва",
                         "--contact=+7 495 000-00-00", "--stamp", "1:300,60,200,80"});
    ASSERT_EQ(r.status, 0) << r.err;
    // On success the program names the field it signed on stdout.
    EXPECT_NE(r.out.find("field Director"), std::string::npos) << r.out;
    const auto field = signedField(dir / "out.pdf", "Director");
    ASSERT_TRUE(field.found);
    EXPECT_EQ(field.value.at("Reason"), "Согласовано");
    EXPECT_EQ(field.value.at("Location"), "Москва");
    EXPECT_EQ(field.value.at("ContactInfo"), "+7 495 000-00-00");
    EXPECT_EQ(field.value.at("SubFilter"), "ETSI.CAdES.detached");
    // The stamp 300,60,200,80 becomes corners x+w = 500 and y+h = 140.
    EXPECT_EQ(field.rect, (std::vector<double> {300, 60, 500, 140}));
    EXPECT_EQ(verdicts(verify(dir / "out.pdf").out), "Director: CAdES-BES, signer \"Иванов Иван Иванович\": valid\n");

    // Without the options the dictionary has none of the entries.
    ASSERT_EQ(sign(dir / "in.pdf", dir / "plain.pdf").status, 0);
    // Without --field, the new field is named Signature1.
    const auto plain = signedField(dir / "plain.pdf", "Signature1");
    ASSERT_TRUE(plain.found);
    // A sum of 0 means that none of the three optional entries was written.
    EXPECT_EQ(plain.value.count("Reason") + plain.value.count("Location") + plain.value.count("ContactInfo"), 0u);
}

TEST_F(PdfSigning, AnEmptyFieldIsSignedInItsOwnPlace)
{
    testsupport::writeFile(
        dir / "form.pdf",
        pdfWithFields({"<< /Type /Annot /Subtype /Widget /FT /Sig /T (Approval) /F 4 /Rect [350 700 150 620] >>",
                       "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /Rect [10 10 100 30] >>"}));
    const auto r = sign(dir / "form.pdf", dir / "out.pdf", {"--field", "Approval", "--reason", "approved"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto field = signedField(dir / "out.pdf", "Approval");
    ASSERT_TRUE(field.found);
    EXPECT_EQ(field.value.at("Reason"), "approved");
    // The widget keeps its rectangle exactly as written.
    EXPECT_EQ(field.rect, (std::vector<double> {350, 700, 150, 620}));  // the widget keeps its place
    // The appearance box is built from the ordered width and height, 200 × 80.
    EXPECT_EQ(field.appearanceBox, (std::vector<double> {0, 0, 200, 80}));  // the stamp fills it
    EXPECT_EQ(field.page, 1);
    // One signature means the empty field was filled instead of a new one being added.
    EXPECT_EQ(signaturesOf(dir / "out.pdf").size(), 1u);  // filled, not added
    const auto verified = verify(dir / "out.pdf");
    EXPECT_EQ(verdicts(verified.out), "Approval: CAdES-BES, signer \"Иванов Иван Иванович\": valid\n") << verified.err;
    const auto pdfsig = run({"pdfsig", dir / "out.pdf"});
    EXPECT_NE(pdfsig.out.find("Total document signed"), std::string::npos) << pdfsig.out << pdfsig.err;

    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> options;
        std::string message;
    } refused[] = {
        {"signed field", dir / "out.pdf", {"--field", "Approval"}, "\"Approval\" is already signed"},
        {"text field", dir / "form.pdf", {"--field", "Name"}, "\"Name\" is not a signature field"},
        {"place given twice", dir / "form.pdf", {"--field", "Approval", "--stamp", "1:0,0,10,10"}, "leave out --stamp"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        auto options = c.options;
        const auto result = sign(c.input, dir / "again.pdf", options);
        // Refusals exit with 1, whereas usage errors in CommandLines exit with 2.
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // again.pdf is used only by these cases, so any file there would come from a refused run.
        EXPECT_FALSE(testsupport::fileExists(dir / "again.pdf"));
    }
}

TEST_F(PdfSigning, HostileFieldTreesAreReadOnce)
{
    // Object 4 is the form's one field; object 5 is there for the cases
    // that need a second one.
    struct Case {
        // field becomes object 4, the form's only field; other becomes object 5, with "null"
        // filling the slot when a case needs no second field so that the numbering stays fixed.
        const char* name;
        std::string field;
        std::string other;
    } cases[] = {
        {"a kid that is a number", "<< /T (A) /Kids [5] >>", "null"},
        {"a kid that is null", "<< /T (A) /Kids [null 5 0 R] >>", "<< /T (B) /FT /Tx >>"},
        {"a kid that is a missing object", "<< /T (A) /Kids [99 0 R] >>", "null"},
        {"a kid that is an array", "<< /T (A) /Kids [[4 0 R]] >>", "null"},
        {"a field listing itself twice", "<< /T (A) /Kids [4 0 R 4 0 R] >>", "null"},
        {"two fields listing each other", "<< /T (A) /Kids [5 0 R 5 0 R] >>", "<< /T (B) /Kids [4 0 R 4 0 R] >>"},
        {"kids that are not an array", "<< /T (A) /Kids 4 0 R >>", "null"},
    };
    // Every case has a broken /Kids: a wrong type, a null, a dangling reference, or a loop (a
    // field listing itself, or two fields listing each other). Both programs must finish.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(
            dir / "form.pdf",
            testsupport::buildPdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
                                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>", c.field, c.other}));
        auto r = verify(dir / "form.pdf");
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        // No entry in a broken tree may be reported as a signature.
        EXPECT_NE(r.out.find("no signatures"), std::string::npos) << r.out;
        // Signing must still succeed and add its own field, and the result must then verify.
        r = sign(dir / "form.pdf", dir / "out.pdf");
        ASSERT_EQ(r.status, 0) << r.err;
        r = verify(dir / "out.pdf");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // Removes the output so that the next case's sign does not find an old out.pdf.
        std::remove((dir / "out.pdf").c_str());
    }
}

TEST_F(PdfSigning, DamagedDocumentsAreRefusedWithAMessage)
{
    // The catalog, the page tree and a good page, shared by the cases; each case replaces one
    // object with a number.
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>";
    const std::string pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>";
    struct Case {
        const char* name;
        std::vector<std::string> objects;
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {"a page that is a number", {catalog, pages, "7", "<< /T (A) /FT /Tx >>"}, {},
         "page 1 of the document cannot be read; repair the file and sign again"},
        {"a field whose widget is a number", {catalog, pages, page, "<< /T (A) /FT /Sig /Kids [5 0 R] >>", "42"},
         {"--field", "A"}, "the field \"A\" is on no page of the document"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(dir / "damaged.pdf", testsupport::buildPdf(c.objects));
        const auto r = sign(dir / "damaged.pdf", dir / "out.pdf", c.options);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Refused documents must produce no output file.
        EXPECT_FALSE(testsupport::fileExists(dir / "out.pdf"));
    }
}

// Why a certificate cannot sign, said once, with the next step, in English
// and in Russian (where no English sentence of the host's is left).
TEST_F(PdfSigning, FailuresSayWhatToDo)
{
    // A store holding all five certificates, so that each thumbprint below is found and the
    // program's reason for refusing it is what gets tested.
    SigningStore all {world(),
                      {"csp/MY/01-gost256.cer", "csp/MY/04-rsa.cer", "csp/MY/05-nolink.cer", "csp/MY/06-expired.cer",
                       "csp/MY/07-notyet.cer"}};
    // A port chosen by unusedPort, so that the time-stamp request fails; in both languages the
    // message is only required to contain the URL.
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(testsupport::unusedPort()) + "/tsp";
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string english;
        std::string russian;
    } cases[] = {
        {"RSA key", {"--cert", world().thumbprint("csp/MY/04-rsa.cer")},
         "this certificate has an RSA key; a GOST key is needed", "у этого сертификата ключ RSA; нужен ключ ГОСТ"},
        {"no key link", {"--cert", world().thumbprint("csp/MY/05-nolink.cer")},
         "no private key is linked to this certificate (05-nolink.keyprov)",
         "с этим сертификатом не связан закрытый ключ (05-nolink.keyprov)"},
        {"expired", {"--cert", world().thumbprint("csp/MY/06-expired.cer")},
         "the certificate expired on 01.01.2021; renew it or sign with another certificate",
         "срок действия сертификата истёк 01.01.2021; обновите его или подпишите другим сертификатом"},
        {"not yet valid", {"--cert", world().thumbprint("csp/MY/07-notyet.cer")},
         "the certificate is not yet valid until 01.01.2040; sign with another certificate",
         "сертификат ещё не действует до 01.01.2040; подпишите другим сертификатом"},
        {"unknown thumbprint", {"--cert", std::string(40, 'F')},
         "no certificate with the thumbprint " + std::string(40, 'F') +
             " is in the personal store; see pdfhost-sign --list-certs",
         "в личном хранилище нет сертификата с отпечатком " + std::string(40, 'F') + "; см. pdfhost-sign --list-certs"},
        {"not a thumbprint", {"--cert", "12AB"}, "\"12AB\" is not a thumbprint: 40 hexadecimal digits are needed",
         "«12AB» не является отпечатком: нужны 40 шестнадцатеричных цифр"},
        {"time-stamp service down", {"--cert", signer, "--xlong", unreachable}, unreachable, unreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {program("pdfhost-sign")};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(dir / "in.pdf");
        argv.push_back(dir / "out.pdf");
        // LANGUAGE is cleared (nullopt) to get English, and TZ is set to UTC so the printed dates
        // are fixed regardless of the machine's time zone.
        const auto english = testsupport::runProcess(argv, {{"DADODIZOZ_AVOVEDA", "1"}, {"LANGUAGE", std::nullopt},
                                                            {"TZ", "UTC"}});
        EXPECT_EQ(english.status, 1);
        EXPECT_EQ(english.out, "");
        EXPECT_NE(english.err.find(c.english), std::string::npos) << english.err;
        // The reason must take exactly one line of stderr, with no repeats.
        EXPECT_EQ(std::count(english.err.begin(), english.err.end(), '\n'), 1) << english.err;  // said once

        // LANGUAGE=ru together with LC_ALL=C.UTF-8 selects Russian output.
        const auto russian = testsupport::runProcess(
            argv, {{"DADODIZOZ_AVOVEDA", "1"}, {"LANGUAGE", "ru"}, {"LC_ALL", "C.UTF-8"}, {"TZ", "UTC"}});
        EXPECT_EQ(russian.status, 1);
        EXPECT_NE(russian.err.find(c.russian), std::string::npos) << russian.err;
        EXPECT_EQ(std::count(russian.err.begin(), russian.err.end(), '\n'), 1) << russian.err;
        // Skipped for the time-stamp case, where both expected texts are the same URL.
        if (c.english != c.russian) {
            EXPECT_EQ(russian.err.find(c.english), std::string::npos) << russian.err;
        }
        // No certificate failure may leave an output file.
        EXPECT_FALSE(testsupport::fileExists(dir / "out.pdf"));
    }
}

TEST_F(PdfSigning, PopplerSpeaksOnlyInDebugMode)
{
    testsupport::writeFile(dir / "text.pdf", "this is not a PDF document\n");
    const std::vector<std::string> argv = {program("pdfhost-sign"), "--cert", signer, dir / "text.pdf", dir / "out.pdf"};
    // Without the debug variable, stderr holds only the program's own one line.
    const auto quiet = run(argv);
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(std::count(quiet.err.begin(), quiet.err.end(), '\n'), 1) << quiet.err;
    EXPECT_NE(quiet.err.find("is not a PDF document"), std::string::npos) << quiet.err;

    // With VEXILCSP_DEBUG set, Poppler's messages appear on stderr with the prefix "Poppler: ".
    const auto debug = testsupport::runProcess(argv, {{"DADODIZOZ_AVOVEDA", "1"}, {"VEXILCSP_DEBUG", "1"}});
    EXPECT_EQ(debug.status, 1);
    EXPECT_NE(debug.err.find("Poppler: "), std::string::npos) << debug.err;
}

TEST_F(PdfSigning, CommandLines)
{
    struct Case {
        // argv[0] is a short program name here; program() turns it into a runnable path inside the
        // loop.
        std::vector<std::string> argv;
        int status;
        const char* stream;  // where the text goes: "out" or "err"
        std::string text;
    } cases[] = {
        {{"pdfhost-sign", "--help"}, 0, "out", "Usage: pdfhost-sign --cert THUMBPRINT"},
        {{"pdfhost-sign", "-h"}, 0, "out", "--list-certs"},
        {{"pdfhost-sign", "--version"}, 0, "out", "pdfhost-sign (vexilcsp) 21.12.2.1\n"},
        {{"pdfhost-sign", "--bogus"}, 2, "err", "unknown option --bogus\nTry 'pdfhost-sign --help'"},
        {{"pdfhost-sign", "-z"}, 2, "err", "unknown option -z\n"},
        {{"pdfhost-sign", "--cert"}, 2, "err", "option --cert needs a value"},
        {{"pdfhost-sign", "--cert=" + signer, dir / "in.pdf"}, 2, "err", "missing operand"},
        {{"pdfhost-sign", dir / "in.pdf", dir / "out.pdf"}, 2, "err", "no certificate: give --cert"},
        {{"pdfhost-sign", "--target-size=0", "--cert", signer, "a", "b"}, 2, "err", "--target-size takes"},
        {{"pdfhost-sign", "--stamp=1:0,0,-5,5", "--cert", signer, "a", "b"}, 2, "err", "--stamp takes PAGE:X,Y,W,H"},
        {{"pdfhost-sign", "--field=a.b", "--cert", signer, "a", "b"}, 2, "err", "--field takes a name without periods"},
        {{"pdfhost-sign", "--cert=" + signer, "--", dir / "in.pdf", dir / "-out.pdf"}, 0, "out", "-out.pdf"},
        {{"pdfhost-sign", "--list-certs"}, 0, "out", signer + "  Иванов Иван Иванович  "},
        {{"pdfhost-sign", "--list-certs", "x.pdf"}, 2, "err", "--list-certs takes no file"},
        {{"pdfhost-info", "--help"}, 0, "out", "Usage: pdfhost-info"},
        {{"pdfhost-info", "--version"}, 0, "out", "pdfhost-info (vexilcsp) 21.12.2.1\n"},
        {{"pdfhost-info", "--verbose"}, 2, "err", "unknown option --verbose\nTry 'pdfhost-info --help'"},
        {{"pdfhost-info", "file.pdf"}, 2, "err", "unexpected operand \"file.pdf\""},
        {{"pdfhost-info", "--help=all"}, 2, "err", "option --help takes no value"},
        {{"pdfhost-sign", "--list-certs=all"}, 2, "err", "option --list-certs takes no value"},
        {{"pdfhost-info"}, 0, "out", "5.0.13000"},
        {{"pdfhost-verify", "--help"}, 0, "out", "Usage: pdfhost-verify [OPTION]... [--] FILE.pdf"},
        {{"pdfhost-verify", "--version"}, 0, "out", "pdfhost-verify (vexilcsp) 21.12.2.1\n"},
        {{"pdfhost-verify", "--bogus"}, 2, "err", "unknown option --bogus\nTry 'pdfhost-verify --help'"},
        {{"pdfhost-verify"}, 2, "err", "exactly one PDF file must be given"},
        {{"pdfhost-verify", "a.pdf", "b.pdf"}, 2, "err", "exactly one PDF file must be given"},
        {{"pdfhost-verify", dir / "missing.pdf"}, 2, "err", "is not a PDF document"},
        {{"pdfhost-verify", "--", dir / "in.pdf"}, 1, "out", "no signatures"},
    };
    // Iterates by non-const reference because argv[0] is overwritten.
    for (auto& c : cases) {
        std::string line;
        // Built before argv[0] is rewritten, so the trace shows the short program name.
        for (const auto& a : c.argv) line += a + " ";
        SCOPED_TRACE(line);
        c.argv[0] = program(c.argv[0]);
        const auto r = run(c.argv);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // Picks the stream that should hold the text and the one that should be empty.
        const std::string& expected = std::string(c.stream) == "out" ? r.out : r.err;
        const std::string& other = std::string(c.stream) == "out" ? r.err : r.out;
        EXPECT_NE(expected.find(c.text), std::string::npos) << "out: " << r.out << "\nerr: " << r.err;
        // The other stream must be empty. For example, "--bogus" exits with 2 and writes to stderr
        // only, while "--help" exits with 0 and writes to stdout only.
        EXPECT_EQ(other, "");
    }
}

TEST_F(PdfSigning, VerificationReport)
{
    // Two signatures, so the report shows one that covers only part of the file and one that
    // covers the whole file.
    ASSERT_EQ(sign(dir / "in.pdf", dir / "once.pdf").status, 0);
    const auto twice = sign(dir / "once.pdf", dir / "twice.pdf", {"--xlong", world().tsa().url()});
    ASSERT_EQ(twice.status, 0) << twice.err;

    // The report a person reads: trust, chain, times.
    const auto text = verify(dir / "twice.pdf");
    EXPECT_EQ(text.status, 0) << text.out << text.err;
    // The chain and the revocation source come from the X Long signature; the first signature
    // reports "up to byte" and the second "the whole file".
    for (const char* expected : {"  trusted: yes (chain: Иванов Иван Иванович -> Тестовый УЦ -> Тестовый корневой УЦ; ",
                                 "revocation data: inside the signature)", "  time-stamp (signature): ",
                                 "  time-stamp (CAdES-C): ", "  signing time: ", "  covers: the whole file\n",
                                 "  covers: the file up to byte "})
        EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;

    // The same as JSON, read back.
    const auto json = run({program("pdfhost-verify"), "--json", dir / "twice.pdf"});
    EXPECT_EQ(json.status, 0) << json.err;
    // parse throws on text that is not valid JSON, which fails the test.
    const auto document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document.at("file"), dir / "twice.pdf");
    EXPECT_EQ(document.at("changedAfterLastSignature"), false);
    const auto& signatures = document.at("signatures");
    ASSERT_EQ(signatures.size(), 2u);
    const auto& bes = signatures[0];
    EXPECT_EQ(bes.at("type"), "CAdES-BES");
    EXPECT_EQ(bes.at("valid"), true);
    EXPECT_EQ(bes.at("intact"), true);
    EXPECT_EQ(bes.at("trusted"), true);
    // The reason is null because the first signing gave no --reason.
    EXPECT_TRUE(bes.at("reason").is_null());
    EXPECT_EQ(bes.at("signer"), "Иванов Иван Иванович");
    EXPECT_NE(bes.at("subject").get<std::string>().find("O=ООО «Ромашка»"), std::string::npos);
    EXPECT_EQ(bes.at("chain"), (std::vector<std::string> {"Иванов Иван Иванович", "Тестовый УЦ", "Тестовый корневой УЦ"}));
    // The BES signature carries no revocation data, so either outside source is accepted.
    EXPECT_TRUE(bes.at("revocation") == "CRL cache" || bes.at("revocation") == "download from the distribution point");
    EXPECT_FALSE(bes.at("signingTime").is_null());
    // The first signature stops where the second update begins, so bytes follow it.
    EXPECT_EQ(bes.at("coversWholeFile"), false);
    EXPECT_GT(bes.at("bytesAfter").get<long long>(), 0);
    const auto& xLong = signatures[1];
    EXPECT_EQ(xLong.at("type"), "CAdES-X Long Type 1");
    EXPECT_EQ(xLong.at("revocation"), "inside the signature");
    // The X Long signature has two time-stamps: one over the signature and one from CAdES-C, with
    // the signature one first.
    ASSERT_EQ(xLong.at("timeStamps").size(), 2u);
    EXPECT_EQ(xLong.at("timeStamps")[0].at("kind"), "signature");
    EXPECT_NE(xLong.at("timeStamps")[0].at("tsa").get<std::string>().find("Тестовая служба штампов времени"),
              std::string::npos);
    EXPECT_EQ(xLong.at("coversWholeFile"), true);
    EXPECT_EQ(xLong.at("bytesAfter"), 0);
}

// pdfhost-verify in English and in Russian: under Russian none of its own
// English sentences is left; names, times and the plug-in's reasons pass.
TEST_F(PdfSigning, VerificationSpeaksTheUsersLanguage)
{
    ASSERT_EQ(sign(dir / "in.pdf", dir / "out.pdf").status, 0);
    // The same signed file with text appended, for the changed-after-signing case.
    testsupport::writeFile(dir / "appended.pdf", testsupport::readFile(dir / "out.pdf") + "\n% added later\n");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        const char* stream;  // "out" or "err"
        std::vector<std::string> english;
        std::vector<std::string> russian;
    } cases[] = {
        {"signed file", {dir / "out.pdf"}, 0, "out",
         {"Signature1: CAdES-BES, signer \"Иванов Иван Иванович\": valid\n", "  subject: ", "  intact: yes\n",
          "  trusted: yes (chain: Иванов Иван Иванович -> Тестовый УЦ -> Тестовый корневой УЦ; revocation data: ",
          "  signing time: ", "  covers: the whole file\n"},
         {"Signature1: CAdES-BES, подписант «Иванов Иван Иванович»: действительна\n", "  субъект: ", "  цела: да\n",
          "  доверие: да (цепочка: Иванов Иван Иванович -> Тестовый УЦ -> Тестовый корневой УЦ; сведения об отзыве: ",
          "  время подписания: ", "  охватывает: весь файл\n"}},
        {"changed after signing", {dir / "appended.pdf"}, 1, "out",
         {"the file was changed after the last signature", "  covers: the file up to byte "},
         {"файл изменён после последней подписи", "  охватывает: файл до байта "}},
        {"no signature", {dir / "in.pdf"}, 1, "out", {": no signatures\n"}, {": подписей нет\n"}},
        {"not a PDF", {dir / "absent.pdf"}, 2, "err", {"is not a PDF document Poppler can open"},
         {"не является PDF-документом, который может открыть Poppler"}},
        {"no file", {}, 2, "err", {"exactly one PDF file must be given", "Try 'pdfhost-verify --help'"},
         {"нужно указать ровно один PDF-файл", "Подробнее: «pdfhost-verify --help»"}},
        {"help", {"--help"}, 0, "out", {"Usage: pdfhost-verify", "print the report as one JSON document"},
         {"Использование: pdfhost-verify", "вывести отчёт одним документом JSON"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {program("pdfhost-verify")};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const auto english = run(argv);
        // Both runs get the same arguments; only the Russian run sets LANGUAGE and LC_ALL.
        const auto russian = testsupport::runProcess(argv, {{"DADODIZOZ_AVOVEDA", "1"}, {"LANGUAGE", "ru"},
                                                            {"LC_ALL", "C.UTF-8"}});
        EXPECT_EQ(english.status, c.status) << english.out << english.err;
        EXPECT_EQ(russian.status, c.status) << russian.out << russian.err;
        // stream chooses which output each list is searched in.
        const bool out = std::string(c.stream) == "out";
        for (const auto& text : c.english)
            EXPECT_NE((out ? english.out : english.err).find(text), std::string::npos) << text << "\n" << english.out
                                                                                       << english.err;
        for (const auto& text : c.russian)
            EXPECT_NE((out ? russian.out : russian.err).find(text), std::string::npos) << text << "\n" << russian.out
                                                                                       << russian.err;
        // Neither Russian stream may contain any of the case's English sentences.
        for (const auto& text : c.english)
            EXPECT_EQ((russian.out + russian.err).find(text), std::string::npos) << text << "\n" << russian.out
                                                                                 << russian.err;
    }
}

TEST_F(PdfSigning, VerificationExitStatuses)
{
    ASSERT_EQ(sign(dir / "in.pdf", dir / "out.pdf").status, 0);
    testsupport::writeFile(dir / "appended.pdf", testsupport::readFile(dir / "out.pdf") + "\n% added later\n");
    // An empty file for the case that exits with 2.
    testsupport::writeFile(dir / "empty.pdf", "");
    struct Case {
        const char* name;
        std::string file;
        bool trustRoot;
        int status;
        std::string said;
    } cases[] = {
        {"intact and trusted", dir / "out.pdf", true, 0, ": valid\n"},
        {"a signer whose root is not trusted", dir / "out.pdf", false, 1, "  trusted: no"},
        {"something after the last signature", dir / "appended.pdf", true, 1, "changed after the last signature"},
        {"no signature", dir / "in.pdf", true, 1, "no signatures"},
        {"not a PDF", dir / "empty.pdf", true, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A store with no certificates whose third argument sets, per case, whether the root is
        // trusted; it lasts for one iteration.
        SigningStore here(world(), {}, c.trustRoot);
        const auto r = verify(c.file);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // An empty expected text matches any output, so the not-a-PDF case checks only the status.
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        if (!c.trustRoot) {
            // An untrusted root still leaves the signature intact; only trust fails, and the
            // reason line says so.
            EXPECT_NE(r.out.find("  intact: yes\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("  reason: signature verification: the signer is not trusted: "), std::string::npos)
                << r.out;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // gtest takes ownership of the environment and deletes it at exit.
    testing::AddGlobalTestEnvironment(new testsupport::SigningEnvironment);  // gtest owns it
    return RUN_ALL_TESTS();
}
