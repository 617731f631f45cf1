// pdfhost-sign over PDFs as other producers write them (qpdf, Ghostscript,
// hand-made updates), its output read by other PDF implementations: qpdf
// checks the structure, pdfsig lists the signature and its byte range.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "signing_world.h"
#include "test_support.h"

namespace {

using testsupport::ProcessResult;
using testsupport::SigningStore;
using testsupport::TempDir;

// Every helper and the store share this one world from testsupport::signingWorld(): SetUp asks it
// for the certificate's thumbprint, and the fixture's store is built from it.
testsupport::SigningWorld& world() { return testsupport::signingWorld(); }

using testsupport::program;
// Each call passes an argv vector whose first element names the program. The ProcessResult it
// returns carries the exit status plus captured out and err, which every check below reads.
constexpr auto run = &testsupport::runHostProgram;

// What follows the last `key` in `text` (blanks skipped), up to the first of `stops`.
std::string lastValue(const std::string& text, const std::string& key, const char* stops)
{
    // rfind makes the last occurrence win. After incremental updates, the last startxref, /Size or
    // /ID is the one in force.
    const std::size_t at = text.rfind(key);
    if (at == std::string::npos) return {};
    // Example: "startxref\n1234\n%%EOF" with stops " \r\n" skips the newline, starts at '1' and
    // stops at the next '\n', giving "1234".
    const std::size_t start = text.find_first_not_of(" \r\n", at + key.size());
    // The key stands at the very end with nothing but blanks after it, so there is no value.
    if (start == std::string::npos) return {};
    const std::size_t end = text.find_first_of(stops, start);
    // With no stop character the value runs to the end of the text.
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// `pdf` (with a classic cross-reference table at its end) plus an update that
// gives it a new /Info dictionary, as an editor saving incrementally writes it.
std::string withInfoUpdate(const std::string& pdf, const std::string& title)
{
    // The old startxref becomes /Prev of the new trailer, which chains the update to the earlier
    // table. Calling this twice chains the second update to the first.
    const std::string startxref = lastValue(pdf, "startxref", " \r\n");
    // The stops include '/' and '>' because /Size may run straight into the next key or the
    // closing ">>". With /Size 7 the new object is 7 0 obj and the new /Size is 8. If no /Size is
    // found, stoi gets an empty string and throws.
    const int size = std::stoi(lastValue(pdf, "/Size", " /\r\n>"));
    // Stopping at 'R' turns "/Root 1 0 R" into "1 0 ", and the appended "R" restores "1 0 R".
    const std::string root = lastValue(pdf, "/Root", "R") + "R";
    const std::string ids = lastValue(pdf, "/ID", "]");
    const std::string id = ids.empty() ? "" : "/ID " + ids + "]";
    std::string file = pdf;
    // Ends the old file with a newline so the new object starts on its own line.
    if (file.back() != '\n') file += '\n';
    // The offset is taken before appending, so the table entry points at the "N 0 obj" line
    // itself.
    const std::size_t object = file.size();
    file += std::to_string(size) + " 0 obj\n<< /Title (" + title + ") /Producer (hand-made update) >>\nendobj\n";
    const std::size_t xref = file.size();
    char entry[32];
    // Cross-reference entries are exactly 20 bytes: a 10-digit offset, generation 00000, "n", a
    // space and a newline. Offset 1234 gives "0000001234 00000 n \n", which fits the 32-byte
    // buffer.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", object);
    // The subsection "N 1" lists only the new object; every other object is still found through
    // /Prev.
    file += "xref\n" + std::to_string(size) + " 1\n" + entry + "trailer\n<< /Size " + std::to_string(size + 1) +
            " /Root " + root + " /Info " + std::to_string(size) + " 0 R /Prev " + startxref + " " + id +
            " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return file;
}

class PdfProducers : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, since nothing works without the
        // sample.
        const auto made = run({program("make_sample_pdf"), dir / "sample.pdf"});
        ASSERT_EQ(made.status, 0) << made.err;
        // The thumbprint is what sign passes as --cert.
        signer = world().thumbprint("csp/MY/01-gost256.cer");
    }
    ProcessResult sign(const std::string& in, const std::string& out)
    {
        // Every signing asks for a visible stamp on page 1, which is why the form checks expect
        // each new field to end in " /Sig 1".
        return run({program("pdfhost-sign"), "--cert", signer, "--stamp", "1:300,60,200,80", in, out});
    }
    // Runs a producer; the test stops when it fails.
    void make(const std::vector<std::string>& argv)
    {
        // An ASSERT failing inside this helper returns only from make. Callers must test
        // HasFatalFailure afterwards to stop.
        const auto r = run(argv);
        // qpdf exits 3 when it wrote the file with warnings.
        ASSERT_TRUE(r.status == 0 || (argv[0] == "qpdf" && r.status == 3)) << argv[0] << ": " << r.out << r.err;
    }

    // pdfhost-verify finds `count` valid signatures, the last over the whole file.
    void checkedByUs(const std::string& path, int count)
    {
        const auto r = run({program("pdfhost-verify"), path});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        int valid = 0;
        // A counted line ends with this verdict and does not start with a blank, so indented
        // detail lines such as "  covers: ..." are never counted. The size test also requires a
        // label before the colon.
        const std::string verdict = ": CAdES-BES, signer \"Иванов Иван Иванович\": valid";
        for (std::size_t start = 0, end; start < r.out.size(); start = end + 1) {
            // min with size handles a last line without a newline: find returns npos, and end
            // becomes the output's length.
            end = std::min(r.out.find('\n', start), r.out.size());
            const std::string line = r.out.substr(start, end - start);
            if (line.size() > verdict.size() && line[0] != ' ' &&
                line.compare(line.size() - verdict.size(), verdict.size(), verdict) == 0)
                ++valid;
        }
        EXPECT_EQ(valid, count) << r.out;
        EXPECT_EQ(r.out.find("INVALID"), std::string::npos) << r.out;
        // The last "covers" line must be the whole-file one. If there is no covers line at all,
        // both rfind calls give npos and the check passes.
        EXPECT_EQ(r.out.rfind("  covers: "), r.out.rfind("  covers: the whole file\n")) << r.out;
    }

    // What another reader makes of a signed file: qpdf finds no fault,
    // pdfsig lists a signature for each of `ends`, the end of the file as it
    // was signed, the last one covering the whole file.
    void checkedByOthers(const std::string& path, const std::vector<std::size_t>& ends)
    {
        const auto check = run({"qpdf", "--check", path});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        // qpdf may exit 0 yet report faults, so its summary line is checked as well.
        EXPECT_NE(check.out.find("No syntax or stream encoding errors found"), std::string::npos) << check.out;
        const auto pdfsig = run({"pdfsig", path});
        // No signature beyond those expected may be listed; with two ends, "Signature #3:" must be
        // absent.
        EXPECT_EQ(pdfsig.out.find("Signature #" + std::to_string(ends.size() + 1) + ":"), std::string::npos)
            << pdfsig.out;
        for (std::size_t i = 0; i < ends.size(); ++i) {
            const std::size_t at = pdfsig.out.find("Signature #" + std::to_string(i + 1) + ":");
            ASSERT_NE(at, std::string::npos) << pdfsig.out << pdfsig.err;
            // Slices this signature's block up to the next heading. For the last block, find gives
            // npos and substr takes the rest of the output.
            const std::string of = pdfsig.out.substr(at, pdfsig.out.find("Signature #", at + 1) - at);
            EXPECT_NE(of.find("ETSI.CAdES.detached"), std::string::npos) << of;
            // "Signed Ranges: [0 - a], [b - end]"
            EXPECT_NE(of.find("Signed Ranges: [0 - "), std::string::npos) << of;
            // Matches the end of the second range. After the second signing, the first signature
            // must still end at the size of the once-signed file, which shows that the second
            // signing left it untouched.
            EXPECT_NE(of.find(" - " + std::to_string(ends[i]) + "]\n"), std::string::npos) << ends[i] << "\n" << of;
        }
        const std::string last = pdfsig.out.substr(pdfsig.out.rfind("Signature #"));
        EXPECT_NE(last.find("Total document signed"), std::string::npos) << last;
    }

    // The form as qpdf reads it: each field as "name type page", and whether
    // the viewer is to make the fields' appearances.
    struct Form {
        std::vector<std::string> fields;
        bool needAppearances = false;
    };
    Form formOf(const std::string& path)
    {
        Form form;
        const auto r = run({"qpdf", "--json", "--json-key=acroform", path});
        // 3: a warning, such as one about a field that is not there.
        EXPECT_TRUE(r.status == 0 || r.status == 3) << r.err;
        // Parsing with exceptions turned off means qpdf output without an acroform key yields an
        // empty object rather than throwing.
        const auto acroform = nlohmann::json::parse(r.out, nullptr, false).value("acroform", nlohmann::json::object());
        // Fields stay in qpdf's order, so the field list from before signing can be compared as a
        // prefix of the list after signing.
        for (const auto& field : acroform.value("fields", nlohmann::json::array()))
            form.fields.push_back(field.at("fullname").get<std::string>() + " " +
                                  field.at("fieldtype").get<std::string>() + " " +
                                  std::to_string(field.at("pageposfrom1").get<int>()));
        // A form without the flag reads as false.
        form.needAppearances = acroform.value("needappearances", false);
        return form;
    }

    // The file identifiers of the last trailer, as qpdf reads them.
    std::vector<std::string> idOf(const std::string& path)
    {
        const auto r = run({"qpdf", "--show-object=trailer", path});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> ids;
        const std::string array = lastValue(r.out, "/ID", "]");
        // Each '<' up to the next '>' gives one hex string without brackets, so "[<ab12><cd34>"
        // yields {"ab12", "cd34"}. A trailer without /ID yields none.
        for (std::size_t open = array.find('<'); open != std::string::npos; open = array.find('<', open + 1))
            ids.push_back(array.substr(open + 1, array.find('>', open) - open - 1));
        return ids;
    }

    // Declared first, so it is constructed before store and signer; all of a test's files live
    // under it.
    TempDir dir;
    // Built from the same certificate file whose thumbprint SetUp passes as --cert.
    SigningStore store {world(), {"csp/MY/01-gost256.cer"}};
    std::string signer;
};

TEST_F(PdfProducers, SignedAndReadByOthers)
{
    const std::string sample = dir / "sample.pdf";
    // A one-page form with text fields whose appearances the viewer is to
    // make, no /ID in its trailer.
    const std::string form = testsupport::buildPdf(
        {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R] /NeedAppearances true "
         "/DA (/Helv 0 Tf 0 g) >> >>",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [4 0 R 5 0 R] >>",
         "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /V (Ivanov) /Rect [72 700 300 720] /P 3 0 R >>",
         "<< /Type /Annot /Subtype /Widget /FT /Tx /T (City) /V <FEFF041C043E0441043A04320430> "
         "/Rect [72 660 300 680] /P 3 0 R >>"});
    // Each case writes its producer's file to the path it is given; the name labels failures
    // through SCOPED_TRACE.
    struct Case {
        const char* name;
        std::function<void(const std::string& out)> produce;
    } cases[] = {
        {"object and cross-reference streams",
         [&](const std::string& out) { make({"qpdf", "--object-streams=generate", sample, out}); }},
        {"linearized", [&](const std::string& out) { make({"qpdf", "--linearize", sample, out}); }},
        {"linearized with object streams",
         [&](const std::string& out) { make({"qpdf", "--linearize", "--object-streams=generate", sample, out}); }},
        {"PDF 1.4 with a classic table, by Ghostscript",
         [&](const std::string& out) {
             make({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", "-dCompatibilityLevel=1.4",
                   "-sOutputFile=" + out, sample});
         }},
        {"Ghostscript's own version",
         [&](const std::string& out) {
             make({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + out, sample});
         }},
        {"PDF 2.0 by qpdf in QDF form",
         [&](const std::string& out) { make({"qpdf", "--qdf", "--force-version=2.0", sample, out}); }},
        {"two incremental updates, with /ID",
         [&](const std::string& out) {
             // Object streams are turned off so the file gets the classic table and plain-text
             // trailer that withInfoUpdate parses.
             make({"qpdf", "--object-streams=disable", sample, dir / "plain.pdf"});
             testsupport::writeFile(out, withInfoUpdate(withInfoUpdate(testsupport::readFile(dir / "plain.pdf"),
                                                                       "first"),
                                                        "second"));
         }},
        {"no end of line after %%EOF",
         [&](const std::string& out) {
             make({"qpdf", "--object-streams=disable", sample, dir / "plain.pdf"});
             std::string file = testsupport::readFile(dir / "plain.pdf");
             // Strips every trailing CR and LF so the file ends exactly at "%%EOF".
             file.erase(file.find_last_not_of("\r\n") + 1);
             testsupport::writeFile(out, file);
         }},
        {"bytes after %%EOF",
         [&](const std::string& out) {
             make({"qpdf", "--object-streams=generate", sample, dir / "streams.pdf"});
             // The explicit length keeps the embedded NULs, which would otherwise end the string
             // at the first '\0'. Length 8 takes the seven written bytes plus the literal's
             // terminating NUL.
             testsupport::writeFile(out, testsupport::readFile(dir / "streams.pdf") + std::string("\r\n\0\0\0 \n", 8));
         }},
        {"a form with text fields and /NeedAppearances, without /ID",
         [&](const std::string& out) { testsupport::writeFile(out, form); }},
        {"a form listing a field the file does not have",
         [&](const std::string& out) {
             // /Fields names object 99, which the file does not contain; formOf accepts qpdf's
             // warning status for this.
             testsupport::writeFile(out, testsupport::buildPdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << "
                                                                "/Fields [4 0 R 99 0 R] >> >>",
                                                                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                                                                "/Annots [4 0 R] >>",
                                                                "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) "
                                                                "/Rect [72 700 300 720] /P 3 0 R >>"}));
         }},
        {"the same form through qpdf with object streams",
         [&](const std::string& out) {
             testsupport::writeFile(dir / "form.pdf", form);
             make({"qpdf", "--object-streams=generate", dir / "form.pdf", out});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir / "in.pdf", once = dir / "once.pdf", twice = dir / "twice.pdf";
        // Stale files are removed so a producer that writes nothing cannot reuse the previous
        // case's output.
        for (const auto& path : {in, once, twice}) std::remove(path.c_str());
        c.produce(in);
        // Stops the whole test if make failed; the remaining cases are skipped.
        if (HasFatalFailure()) return;
        const std::string original = testsupport::readFile(in);

        const auto first = sign(in, once);
        ASSERT_EQ(first.status, 0) << first.err;
        const std::string signedOnce = testsupport::readFile(once);
        // The original bytes must survive as a prefix, because signing only appends.
        EXPECT_EQ(signedOnce.compare(0, original.size(), original), 0);  // an incremental update
        checkedByUs(once, 1);
        checkedByOthers(once, {signedOnce.size()});

        const auto second = sign(once, twice);
        ASSERT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(testsupport::readFile(twice).compare(0, signedOnce.size(), signedOnce), 0);
        checkedByUs(twice, 2);
        // The first signature still ends where the once-signed file ended; the second ends at the
        // new file's size.
        checkedByOthers(twice, {signedOnce.size(), testsupport::readFile(twice).size()});

        // The producer's fields are kept, the two signatures are added on page 1.
        const Form before = formOf(in), after = formOf(twice);
        // Exactly two fields are added, one for each signing.
        ASSERT_EQ(after.fields.size(), before.fields.size() + 2);
        // The producer's fields come first and in their original order.
        EXPECT_TRUE(std::equal(before.fields.begin(), before.fields.end(), after.fields.begin()));
        for (std::size_t i = before.fields.size(); i < after.fields.size(); ++i)
            EXPECT_NE(after.fields[i].find(" /Sig 1"), std::string::npos) << after.fields[i];
        EXPECT_EQ(after.needAppearances, before.needAppearances);

        // The first identifier is the document's for good; an update changes only the second.
        const auto idBefore = idOf(in), idAfter = idOf(twice);
        // A document's first identifier must survive an update. When the input had no /ID, signing
        // may add none or a full pair, but nothing else.
        if (!idBefore.empty()) {
            ASSERT_EQ(idAfter.size(), 2u);
            EXPECT_EQ(idAfter[0], idBefore[0]);
        } else {
            EXPECT_TRUE(idAfter.empty() || idAfter.size() == 2u);
        }
    }
}


// Files that cannot take an incremental update as they are: refused with a
// message saying why, nothing written.
TEST_F(PdfProducers, UnsignableFilesAreRefused)
{
    const std::string sample = dir / "sample.pdf";
    make({"qpdf", "--object-streams=disable", sample, dir / "plain.pdf"});
    const std::string plain = testsupport::readFile(dir / "plain.pdf");
    // Just past the header line; inserting text here shifts every object's offset.
    const std::size_t afterHeader = plain.find('\n') + 1;
    // Position of the last startxref keyword, where the tail is cut or rewritten.
    const std::size_t startxref = plain.rfind("startxref");
    struct Case {
        const char* name;
        std::function<void(const std::string& out)> produce;
        std::string message;
    } cases[] = {
        {"encrypted, no user password",
         [&](const std::string& out) { make({"qpdf", "--encrypt", "", "owner", "256", "--", sample, out}); },
         "is encrypted"},
        {"encrypted with a user password",
         [&](const std::string& out) { make({"qpdf", "--encrypt", "user", "owner", "256", "--", sample, out}); },
         "is encrypted"},
        {"offsets moved by an inserted line",
         [&](const std::string& out) {
             // Objects move by the inserted 24 bytes while startxref keeps its old value, so the
             // table is looked for in the wrong place.
             testsupport::writeFile(out, plain.substr(0, afterHeader) + "% a line inserted later\n" +
                                             plain.substr(afterHeader));
         },
         "cross-reference"},
        {"objects moved by an inserted line, the table found",
         [&](const std::string& out) {
             // This time startxref is moved by the line's length, so the table is found, but its
             // entries still hold the old offsets.
             const std::string line = "% a line inserted later\n";
             testsupport::writeFile(out, plain.substr(0, afterHeader) + line +
                                             plain.substr(afterHeader, startxref - afterHeader) + "startxref\n" +
                                             std::to_string(startxref + line.size()) + "\n%%EOF\n");
         },
         "cross-reference"},
        {"one entry off by a byte",
         [&](const std::string& out) {
             // The last entry of the table (the first line after "n \n" at the end) points one byte late.
             std::string file = plain;
             // The ten digits before the last " 00000 n " are that entry's offset. Example:
             // "0000001234" becomes 1235.
             const std::size_t entry = file.rfind(" 00000 n ") - 10;
             const std::string moved = std::to_string(std::stoull(file.substr(entry, 10)) + 1);
             // Padding back to ten digits keeps the entry 20 bytes, so no other byte in the file
             // moves.
             file.replace(entry, 10, std::string(10 - moved.size(), '0') + moved);
             testsupport::writeFile(out, file);
         },
         "cross-reference"},
        {"startxref pointing past the end",
         [&](const std::string& out) {
             // Replaces the tail from startxref onward with a value larger than this file.
             testsupport::writeFile(out, plain.substr(0, startxref) + "startxref\n999999\n%%EOF\n");
         },
         "cross-reference"},
        {"no startxref",
         [&](const std::string& out) { testsupport::writeFile(out, plain.substr(0, startxref)); },
         "cross-reference"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir / "in.pdf", out = dir / "out.pdf";
        std::remove(in.c_str());
        c.produce(in);
        if (HasFatalFailure()) return;
        const auto r = sign(in, out);
        // A refusal exits with status 1, unlike the 0 of a successful signing.
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The refusal must be a single line on stderr.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(testsupport::fileExists(out));
        // Neither the output nor a ".partial" file next to it may be left behind.
        EXPECT_FALSE(testsupport::fileExists(out + ".partial"));
    }
}

// A certified document (its catalog's /Perms /DocMDP signature) takes a new
// signature only where its certification allows changes: with /P 1 any update
// would break the certification, so nothing is written.
TEST_F(PdfProducers, CertifiedDocumentsAreSignedOnlyWhereTheyAllowIt)
{
    // params goes into the SigRef dictionary. An empty string leaves out /TransformParams, and the
    // table below expects signing to go ahead in that case.
    auto certified = [](const std::string& params) {
        return testsupport::buildPdf({
            "<< /Type /Catalog /Pages 2 0 R /Perms << /DocMDP 4 0 R >> >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
            "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /Reference [<< /Type /SigRef "
            "/TransformMethod /DocMDP " + params + " >>] >>",
        });
    };
    struct Case {
        const char* name;
        std::string params;
        bool signs;
    } cases[] = {
        {"no changes allowed", "/TransformParams << /Type /TransformParams /P 1 /V /1.2 >>", false},
        {"form filling and signing allowed", "/TransformParams << /Type /TransformParams /P 2 /V /1.2 >>", true},
        {"annotations allowed too", "/TransformParams << /Type /TransformParams /P 3 /V /1.2 >>", true},
        {"no permission given: form filling and signing", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir / "certified.pdf", out = dir / "certified-signed.pdf";
        // Removing the old output makes the fileExists checks reflect this case alone; the input
        // is rewritten anyway.
        std::remove(out.c_str());
        testsupport::writeFile(in, certified(c.params));
        const auto r = sign(in, out);
        if (c.signs) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(testsupport::fileExists(out));
        } else {
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_NE(r.err.find("is certified with no changes allowed"), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_FALSE(testsupport::fileExists(out));
            EXPECT_FALSE(testsupport::fileExists(out + ".partial"));
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Removes gtest's own flags from argc and argv before the tests run.
    testing::InitGoogleTest(&argc, argv);
    // The environment's SetUp runs once before any test here.
    testing::AddGlobalTestEnvironment(new testsupport::SigningEnvironment);  // gtest owns it
    return RUN_ALL_TESTS();
}
