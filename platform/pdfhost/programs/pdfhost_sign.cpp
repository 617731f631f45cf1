// pdfhost-sign: signs a PDF through the signing plug-in, as the viewer does.
//
// OUT.pdf is IN.pdf plus an incremental update holding a signature field
// whose value is a detached CAdES signature (/ETSI.CAdES.detached) over the
// whole file but the /Contents hole. IN.pdf is never changed; on failure no
// OUT.pdf is left behind.
#include "vexilcsp/plugin.h"  // before Poppler's Form.h (see certificate_info.h)

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "byte_range.h"
#include "host_program.h"
#include "pdfhost/loader.h"
#include "sign_field.h"
#include "sign_options.h"
#include "signer_check.h"
#include "win32/windows.h"

namespace {

constexpr const char* kProgram = "pdfhost-sign";
constexpr long long kDefaultBesHole = 16384;
constexpr long long kDefaultXLongHole = 65536;

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure(format(tr("cannot read %s: %s"), path.c_str(), std::strerror(errno)));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFileAtomically(const std::string& path, const std::string& content)
{
    const std::string temporary = path + ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out) {
            const std::string reason = std::strerror(errno);
            std::remove(temporary.c_str());
            throw Failure(format(tr("cannot write %s: %s"), path.c_str(), reason.c_str()));
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        std::remove(temporary.c_str());
        throw Failure(format(tr("cannot write %s: %s"), path.c_str(), reason.c_str()));
    }
}

// Removes a file when the run fails before it is done with it.
struct TemporaryFile {
    std::string path;
    ~TemporaryFile()
    {
        if (!path.empty()) std::remove(path.c_str());
    }
};

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Plugin& loadPlugin()
{
    std::string error;
    PluginHandle* handle = getPlugin(error);
    if (!handle) throw Failure(format(tr("no signing plug-in: %s"), error.c_str()));
    return *handle->plugin;
}

std::unique_ptr<PDFDoc> openDocument(const std::string& path)
{
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
    if ((!doc->isOk() && doc->getErrorCode() == errEncrypted) || (doc->isOk() && doc->isEncrypted()))
        throw Failure(format(tr("%s is encrypted; encrypted documents cannot be signed"), path.c_str()));
    if (!doc->isOk())
        throw Failure(format(tr("%s is not a PDF document Poppler can open (error %d)"), path.c_str(),
                             doc->getErrorCode()));
    return doc;
}

int listCertificates()
{
    Plugin& plugin = loadPlugin();
    const auto certificates = plugin.getCertificates(true);
    if (certificates.empty()) {
        std::fputs(tr("No certificate can sign: none has a GOST key with a linked private key.\n"), stdout);
        return kStatusOk;
    }
    for (const auto& certificate : certificates) {
        const auto validity = certificate->getValidity();
        std::printf("%s  %s  %s - %s\n", certificate->getNickName().c_str(),
                    certificate->getSubjectInfo().commonName.c_str(), dayText(validity.notBefore).c_str(),
                    dayText(validity.notAfter).c_str());
    }
    return kStatusOk;
}

int sign(const SignOptions& options)
{
    if (sameFile(options.input, options.output))
        throw Failure(tr("OUT.pdf must not be IN.pdf, which is never changed"));
    const std::string original = readAll(options.input);
    auto doc = openDocument(options.input);
    SignatureFieldPlan plan = [&] {
        try {
            return SignatureFieldPlan(*doc, options.field, options.stamp);
        } catch (const FieldError& e) {
            throw Failure(e.what());
        }
    }();

    Plugin& plugin = loadPlugin();
    // What the plug-in would refuse, said once with what to do about it.
    if (const std::string objection = storeObjection(options.certId); !objection.empty()) throw Failure(objection);
    auto certificate = plugin.getCertificate(options.certId.c_str());
    if (!certificate) throw Failure(format(tr("the certificate %s cannot be read"), options.certId.c_str()));
    if (const std::string objection = validityObjection(*certificate, std::time(nullptr)); !objection.empty())
        throw Failure(objection);

    SignatureDetails details;
    details.holeBytes = options.targetSize > 0 ? options.targetSize
                        : options.tspUrl       ? kDefaultXLongHole
                                               : kDefaultBesHole;
    details.reason = options.reason;
    details.location = options.location;
    details.contact = options.contact;
    details.date = pdfDateNow();

    Ref stampForm = Ref::INVALID();
    if (plan.place().visible()) {
        stampForm = plugin.embedSvgFromMemory(doc->getXRef(), fillStamp(plugin.getDefaultStamp(), *certificate));
        if (stampForm == Ref::INVALID()) throw Failure(tr("the stamp could not be embedded"));
    }
    plan.apply(details, stampForm);

    TemporaryFile update {options.output + ".update"};
    if (doc->saveAs(GooString(update.path), writeForceIncremental) != errNone)
        throw Failure(format(tr("cannot write the update to %s"), update.path.c_str()));
    std::string file = readAll(update.path);
    if (file.size() <= original.size() || file.compare(0, original.size(), original) != 0)
        throw Failure(tr("the update does not keep the original document unchanged"));

    const auto hole = byterange::patch(file, original.size(), static_cast<std::size_t>(details.holeBytes));
    const auto data = byterange::covered(file, hole);
    std::string error;
    std::unique_ptr<GooString> signature;
    if (options.tspUrl) {
        const std::wstring url(options.tspUrl->begin(), options.tspUrl->end());
        signature = plugin.signUsingCadesXLongType1(options.certId.c_str(), data, url.c_str(), details.holeBytes, &error);
    } else {
        signature = plugin.sign(options.certId.c_str(), data, details.holeBytes, &error);
    }
    if (!signature) {
        // The platform's reason in words (which URL, which file) when the
        // plug-in's message leaves it out.
        const std::string detail = GetLastErrorDetail();
        if (!detail.empty() && error.find(detail) == std::string::npos) error += " (" + detail + ")";
        throw Failure(format(tr("signing failed: %s"), error.c_str()));
    }
    byterange::fill(file, hole, signature->toStr());

    writeFileAtomically(options.output, file);
    std::printf(tr("signed %s as %s (field %s, %s, %lld bytes reserved for the signature)\n"), options.input.c_str(),
                options.output.c_str(), plan.name().c_str(),
                options.tspUrl ? "CAdES-X Long Type 1" : "CAdES-BES", details.holeBytes);
    return kStatusOk;
}

int run(int argc, char** argv)
{
    SignOptions options;
    try {
        options = parseSignOptions(argc, argv);
    } catch (const UsageError& e) {
        return reportUsageError(kProgram, e.what());
    }
    switch (options.action) {
    case SignOptions::Action::help: printSignUsage(); return kStatusOk;
    case SignOptions::Action::version: printVersion(kProgram); return kStatusOk;
    case SignOptions::Action::listCertificates: return listCertificates();
    case SignOptions::Action::sign: break;
    }
    return sign(options);
}

}  // namespace

int main(int argc, char** argv)
{
    startHostProgram();
    globalParams = std::make_unique<GlobalParams>();
    int status = kStatusOk;
    try {
        status = run(argc, argv);
    } catch (const std::exception& failure) {
        reportFailure(kProgram, failure.what());
        status = kStatusFailure;
    }
    killPlugin();
    return status;
}
