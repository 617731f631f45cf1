// pdfhost-sign: signs a PDF through the signing plug-in, as the viewer does.
//
// OUT.pdf is IN.pdf plus an incremental update holding a signature field
// whose value is a detached CAdES signature (/ETSI.CAdES.detached) over the
// whole file but the /Contents hole. IN.pdf is never changed; on failure no
// OUT.pdf is left behind.
#include "vexilcsp/plugin.h"

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
// More than an update with the default stamp takes; a larger one only costs a
// reallocation.
constexpr std::size_t kUpdateRoom = 4 << 20;

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole input, in a buffer with room for the update that will follow it,
// so that the signed bytes are one copy of the file.
std::vector<unsigned char> readOriginal(const std::string& path, std::size_t room)
{
    std::vector<unsigned char> bytes;
    if (!readWholeFile(path, room, bytes))
        throw Failure(format(tr("cannot read %s: %s"), path.c_str(), std::strerror(errno)));
    return bytes;
}

// The document's bytes as Poppler reads them. To write an incremental update
// Poppler first copies the whole original through a copy of this stream, one
// virtual call per byte; the original is in memory already and written by us,
// so while the update is written that copy is empty.
class DocumentBytes : public MemStream {
public:
    explicit DocumentBytes(const std::vector<unsigned char>& bytes)
        : MemStream(reinterpret_cast<const char*>(bytes.data()), 0, static_cast<Goffset>(bytes.size()),
                    Object(objNull)),
          bytes_(reinterpret_cast<const char*>(bytes.data()))
    {
    }

    BaseStream* copy() override
    {
        if (!updating_) return MemStream::copy();
        ++emptyCopies_;
        return new MemStream(bytes_, 0, 0, Object(objNull));
    }

    // While on, copies are empty; how many were handed out.
    void setUpdating(bool updating) { updating_ = updating; }
    int emptyCopies() const { return emptyCopies_; }

private:
    const char* bytes_;
    bool updating_ = false;
    int emptyCopies_ = 0;
};

// Where Poppler writes the incremental update, which follows the original's
// `base` bytes.
class UpdateStream : public OutStream {
public:
    explicit UpdateStream(std::size_t base) : base_(base) {}

    void close() override {}
    Goffset getPos() override { return static_cast<Goffset>(base_ + update_.size()); }
    void put(char c) override { update_.push_back(c); }
    void printf(const char* format, ...) override GCC_PRINTF_FORMAT(2, 3)
    {
        va_list args;
        va_start(args, format);
        char small[256];
        va_list again;
        va_copy(again, args);
        const int length = std::vsnprintf(small, sizeof small, format, args);
        if (length >= static_cast<int>(sizeof small)) {
            std::vector<char> large(static_cast<std::size_t>(length) + 1);
            std::vsnprintf(large.data(), large.size(), format, again);
            update_.append(large.data(), static_cast<std::size_t>(length));
        } else if (length > 0) {
            update_.append(small, static_cast<std::size_t>(length));
        }
        va_end(again);
        va_end(args);
    }

    std::string& update() { return update_; }

private:
    std::size_t base_;
    std::string update_;
};

// Writes the pieces one after the other into a new file that replaces path.
void writeFileAtomically(const std::string& path, std::initializer_list<std::string_view> pieces)
{
    const std::string temporary = path + ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (const auto& piece : pieces) out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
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

// The changes a certifying signature allows (DocMDP /P: 1 none, 2 form
// filling and signing, 3 also annotations); 0 when the document is not
// certified.
int certifiedPermission(PDFDoc& doc)
{
    const Object catalog = doc.getXRef()->getCatalog();
    if (!catalog.isDict()) return 0;
    const Object perms = catalog.dictLookup("Perms");
    if (!perms.isDict()) return 0;
    const Object signature = perms.dictLookup("DocMDP");
    if (!signature.isDict()) return 0;
    const Object references = signature.dictLookup("Reference");
    if (!references.isArray()) return 0;
    for (int i = 0; i < references.arrayGetLength(); ++i) {
        const Object reference = references.arrayGet(i);
        if (!reference.isDict()) continue;
        const Object method = reference.dictLookup("TransformMethod");
        if (!method.isName("DocMDP")) continue;
        const Object params = reference.dictLookup("TransformParams");
        const Object permission = params.isDict() ? params.dictLookup("P") : Object(objNull);
        return permission.isInt() ? permission.getInt() : 2;  // 2 when absent
    }
    return 0;
}

// The document over the bytes of the file at path, read already.
std::unique_ptr<PDFDoc> openDocument(const std::string& path, DocumentBytes* bytes)
{
    // The callback outlives this function with the document.
    auto rebuilt = std::make_shared<bool>(false);
    auto doc = std::make_unique<PDFDoc>(bytes, std::nullopt, std::nullopt, nullptr, [rebuilt] { *rebuilt = true; });
    if ((!doc->isOk() && doc->getErrorCode() == errEncrypted) || (doc->isOk() && doc->isEncrypted()))
        throw Failure(format(tr("%s is encrypted; encrypted documents cannot be signed"), path.c_str()));
    if (!doc->isOk())
        throw Failure(format(tr("%s is not a PDF document Poppler can open (error %d)"), path.c_str(),
                             doc->getErrorCode()));
    // Poppler rebuilds a damaged table, and finds some damage only on reading
    // the object an entry points to: every object listed is read once now.
    // The update would name the damaged table with /Prev, and other readers
    // would see a damaged file.
    XRef* xref = doc->getXRef();
    for (int num = 1; !*rebuilt && num < xref->getNumObjects(); ++num) {
        const XRefEntry* entry = xref->getEntry(num, false);
        if (entry->type == xrefEntryUncompressed) xref->fetch(num, entry->gen);
    }
    if (*rebuilt)
        throw Failure(format(tr("the cross-reference table of %s is damaged (Poppler had to rebuild it); save the "
                                "document again to repair it and sign the repaired file"),
                             path.c_str()));
    // The table is sound, so a reference to an object it does not list is
    // null, as PDF says. Poppler would rebuild the table for it, and the update
    // would carry the rebuilt table's /Size; it rebuilds nothing once an entry
    // is marked as changed, and the free head it always writes is that entry.
    xref->getEntry(0)->setFlag(XRefEntry::Updated, true);
    // Any update breaks such a certification, a new signature included.
    if (certifiedPermission(*doc) == 1)
        throw Failure(format(tr("%s is certified with no changes allowed; a new signature would break its "
                                "certification"),
                             path.c_str()));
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
    const long long holeBytes = options.targetSize > 0 ? options.targetSize
                                : options.tspUrl       ? kDefaultXLongHole
                                                       : kDefaultBesHole;
    // Room for the update: the hole as hex digits, the stamp and the objects around them.
    std::vector<unsigned char> data =
        readOriginal(options.input, static_cast<std::size_t>(holeBytes) * 2 + kUpdateRoom);
    auto* bytes = new DocumentBytes(data);  // the document owns it
    auto doc = openDocument(options.input, bytes);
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
    details.holeBytes = holeBytes;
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

    const std::string fieldName = plan.name();
    const std::size_t originalSize = data.size();
    UpdateStream stream(originalSize);
    bytes->setUpdating(true);
    const int saved = doc->saveAs(&stream, writeForceIncremental);
    bytes->setUpdating(false);
    if (saved != errNone) throw Failure(format(tr("cannot write the update to %s"), options.output.c_str()));
    // Exactly one copy of the original was asked for and left out: the update
    // follows the original unchanged.
    std::string& update = stream.update();
    if (bytes->emptyCopies() != 1 || update.empty())
        throw Failure(tr("the update does not keep the original document unchanged"));
    doc.reset();  // it reads from data, which grows below

    // What the signature covers: the original, then the update without the hole.
    const auto hole = byterange::patchUpdate(update, originalSize, static_cast<std::size_t>(details.holeBytes));
    const std::size_t holeStart = hole.start - originalSize, holeEnd = hole.end - originalSize;
    data.insert(data.end(), update.begin(), update.begin() + static_cast<std::ptrdiff_t>(holeStart));
    data.insert(data.end(), update.begin() + static_cast<std::ptrdiff_t>(holeEnd), update.end());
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
    std::string holeText = update.substr(holeStart, holeEnd - holeStart);
    byterange::fill(holeText, {0, holeText.size()}, signature->toStr());

    const std::string_view covered(reinterpret_cast<const char*>(data.data()), data.size());
    writeFileAtomically(options.output, {covered.substr(0, hole.start), holeText, covered.substr(hole.start)});
    std::printf(tr("signed %s as %s (field %s, %s, %lld bytes reserved for the signature)\n"), options.input.c_str(),
                options.output.c_str(), fieldName.c_str(),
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
