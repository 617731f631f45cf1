// pdfhost-sign: signs a PDF through the signing plug-in, as the viewer does.
//
//   pdfhost-sign --cert THUMBPRINT [--xlong TSP_URL] [--target-size N]
//                [--stamp PAGE:X,Y,W,H] IN.pdf OUT.pdf
//
// OUT.pdf is IN.pdf plus an incremental update holding a signature field
// whose value is a detached CAdES signature (/ETSI.CAdES.detached) over the
// whole file but the /Contents hole. IN.pdf is never changed; on failure no
// OUT.pdf is left behind.
#include "vexilcsp/plugin.h"  // before Poppler's Form.h (see certificate_info.h)

#include <Array.h>
#include <Dict.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <goo/gmem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pdfhost/loader.h"
#include "signature_fields.h"

namespace {

constexpr long long kDefaultBesHole = 16384;
constexpr long long kDefaultXLongHole = 65536;
// Placeholders written by Poppler and patched once the offsets are known.
constexpr const char* kRangeMarkers[] = {"1111111111", "1111111112", "1111111113"};

struct Options {
    std::string certId;
    std::optional<std::string> tspUrl;
    long long targetSize = 0;
    bool stamp = false;
    int stampPage = 1;
    double x = 0, y = 0, width = 0, height = 0;
    std::string input;
    std::string output;
};

class Failure {
public:
    Failure(int status, std::string message) : status(status), message(std::move(message)) {}
    int status;
    std::string message;
};

void usage()
{
    std::fputs("usage: pdfhost-sign --cert THUMBPRINT [--xlong TSP_URL] [--target-size N] "
               "[--stamp PAGE:X,Y,W,H] IN.pdf OUT.pdf\n",
               stderr);
}

Options parseOptions(int argc, char** argv)
{
    Options options;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw Failure(1, arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--cert") {
            options.certId = value();
        } else if (arg == "--xlong") {
            options.tspUrl = value();
        } else if (arg == "--target-size") {
            const std::string text = value();
            char* end = nullptr;
            options.targetSize = std::strtoll(text.c_str(), &end, 10);
            if (text.empty() || *end || options.targetSize <= 0 || options.targetSize > (1LL << 30))
                throw Failure(1, "--target-size takes a positive number of bytes, not \"" + text + "\"");
        } else if (arg == "--stamp") {
            const std::string text = value();
            char extra = 0;
            if (std::sscanf(text.c_str(), "%d:%lf,%lf,%lf,%lf%c", &options.stampPage, &options.x, &options.y,
                            &options.width, &options.height, &extra) != 5 ||
                options.stampPage < 1 || options.width <= 0 || options.height <= 0)
                throw Failure(1, "--stamp takes PAGE:X,Y,W,H (points, width and height positive), not \"" + text + "\"");
            options.stamp = true;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            throw Failure(1, "unknown option " + arg);
        } else {
            files.push_back(arg);
        }
    }
    if (options.certId.empty() || files.size() != 2) throw Failure(1, "a certificate and two file names are needed");
    options.input = files[0];
    options.output = files[1];
    return options;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure(2, "cannot read " + path + ": " + std::strerror(errno));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string xmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string dayText(time_t value)
{
    // Descriptions hold the certificate's UTC calendar time as local time.
    std::tm tm {};
    char text[16] = "?";
    if (localtime_r(&value, &tm)) std::strftime(text, sizeof text, "%d.%m.%Y", &tm);
    return text;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

// The default stamp with the certificate's serial number, owner and validity.
std::string filledStamp(Plugin& plugin, const pdfhost::X509CertificateInfo& certificate)
{
    const auto& subject = certificate.getSubjectInfo();
    std::string owner = subject.surname;
    if (!subject.givenName.empty()) owner += (owner.empty() ? "" : " ") + subject.givenName;
    if (owner.empty()) owner = subject.commonName;
    std::string svg = plugin.getDefaultStamp();
    replaceAll(svg, "{serialnumber}", xmlEscape(certificate.getSerialNumber().toStr()));
    replaceAll(svg, "{subject/fullname}", xmlEscape(owner));
    replaceAll(svg, "{since}", dayText(certificate.getValidity().notBefore));
    replaceAll(svg, "{until}", dayText(certificate.getValidity().notAfter));
    return svg;
}

Ref addStream(XRef* xref, Dict* dict, const std::string& data)
{
    char* buffer = static_cast<char*>(gmalloc(data.empty() ? 1 : data.size()));
    std::memcpy(buffer, data.data(), data.size());
    return xref->addStreamObject(dict, buffer, static_cast<Goffset>(data.size()));
}

Object numberArray(XRef* xref, std::initializer_list<double> values)
{
    auto* array = new Array(xref);
    for (double v : values) array->add(Object(v));
    return Object(array);
}

// The appearance of the widget: the stamp form stretched over the rectangle.
Ref addAppearance(XRef* xref, const Options& options, Ref stampForm)
{
    auto* dict = new Dict(xref);
    dict->add("Type", Object(objName, "XObject"));
    dict->add("Subtype", Object(objName, "Form"));
    dict->add("BBox", numberArray(xref, {0, 0, options.width, options.height}));
    std::string content;
    if (stampForm != Ref::INVALID()) {
        auto* xobjects = new Dict(xref);
        xobjects->add("Stamp", Object(stampForm));
        auto* resources = new Dict(xref);
        resources->add("XObject", Object(xobjects));
        dict->add("Resources", Object(resources));
        std::ostringstream paint;
        paint << "q " << options.width << " 0 0 " << options.height << " 0 0 cm /Stamp Do Q\n";
        content = paint.str();
    }
    return addStream(xref, dict, content);
}

std::string pdfDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "D:%Y%m%d%H%M%S+00'00'", &tm);
    return text;
}

// An array held directly or through a reference, with a way to store it back.
void appendToArrayEntry(XRef* xref, Dict* owner, Object& ownerObject, Ref ownerRef, const char* key, Ref value)
{
    const Object& entry = owner->lookupNF(key);
    if (entry.isRef()) {
        Object array = xref->fetch(entry.getRef());
        if (array.isArray()) {
            array.arrayAdd(Object(value));
            xref->setModifiedObject(&array, entry.getRef());
            return;
        }
    }
    auto* array = new Array(xref);
    if (entry.isArray())
        for (int i = 0; i < entry.arrayGetLength(); ++i) array->add(entry.arrayGetNF(i).copy());
    array->add(Object(value));
    owner->set(key, Object(array));
    xref->setModifiedObject(&ownerObject, ownerRef);
}

// Adds the field to the page's annotations and the form's fields.
void registerField(PDFDoc& doc, int pageNumber, Ref field)
{
    XRef* xref = doc.getXRef();
    Page* page = doc.getPage(pageNumber);
    const Ref pageRef = page->getRef();
    Object pageObject = xref->fetch(pageRef);
    appendToArrayEntry(xref, pageObject.getDict(), pageObject, pageRef, "Annots", field);

    const Ref rootRef = xref->getRoot();
    Object catalog = xref->fetch(rootRef);
    const Object& formEntry = catalog.getDict()->lookupNF("AcroForm");
    if (formEntry.isRef()) {
        Object form = xref->fetch(formEntry.getRef());
        if (form.isDict()) {
            form.dictSet("SigFlags", Object(3));
            appendToArrayEntry(xref, form.getDict(), form, formEntry.getRef(), "Fields", field);
            xref->setModifiedObject(&form, formEntry.getRef());
            return;
        }
    }
    Dict* form = formEntry.isDict() ? formEntry.getDict()->copy(xref) : new Dict(xref);
    Object formObject(form);
    form->set("SigFlags", Object(3));
    auto* fields = new Array(xref);
    Object oldFields = form->lookup("Fields");
    for (int i = 0; oldFields.isArray() && i < oldFields.arrayGetLength(); ++i)
        fields->add(oldFields.arrayGetNF(i).copy());
    fields->add(Object(field));
    form->set("Fields", Object(fields));
    catalog.dictSet("AcroForm", std::move(formObject));
    xref->setModifiedObject(&catalog, rootRef);
}

std::size_t findMarker(const std::string& file, const std::string& marker, std::size_t from)
{
    const std::size_t pos = file.find(marker, from);
    if (pos == std::string::npos) throw Failure(5, "the signature placeholder is missing from the update");
    return pos;
}

std::string toHex(const GooString& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(static_cast<std::size_t>(bytes.getLength()) * 2);
    for (int i = 0; i < bytes.getLength(); ++i) {
        const auto b = static_cast<unsigned char>(bytes.getChar(i));
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    return hex;
}

void writeFileAtomically(const std::string& path, const std::string& content)
{
    const std::string temporary = path + ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            throw Failure(5, "cannot write " + path + ": " + std::strerror(errno));
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        std::remove(temporary.c_str());
        throw Failure(5, "cannot write " + path + ": " + reason);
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

int run(const Options& options)
{
    if (sameFile(options.input, options.output)) throw Failure(1, "OUT.pdf must not be IN.pdf, which is never changed");
    const std::string original = readAll(options.input);
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(options.input));
    if (!doc->isOk()) {
        if (doc->getErrorCode() == errEncrypted)
            throw Failure(2, options.input + " is encrypted; encrypted documents cannot be signed");
        throw Failure(2, options.input + " is not a PDF document Poppler can open (error " +
                             std::to_string(doc->getErrorCode()) + ")");
    }
    if (doc->isEncrypted()) throw Failure(2, options.input + " is encrypted; encrypted documents cannot be signed");
    if (options.stamp && options.stampPage > doc->getNumPages())
        throw Failure(1, "--stamp names page " + std::to_string(options.stampPage) + ", the document has " +
                             std::to_string(doc->getNumPages()));

    std::string error;
    PluginHandle* handle = getPlugin(error);
    if (!handle) throw Failure(3, "no signing plug-in: " + error);
    Plugin& plugin = *handle->plugin;
    auto certificate = plugin.getCertificate(options.certId.c_str());
    if (!certificate) throw Failure(3, "no certificate with the thumbprint " + options.certId);

    XRef* xref = doc->getXRef();
    const long long hole = options.targetSize > 0 ? options.targetSize
                           : options.tspUrl       ? kDefaultXLongHole
                                                  : kDefaultBesHole;

    // The signature value with placeholders for the byte range and contents.
    auto* value = new Dict(xref);
    value->add("Type", Object(objName, "Sig"));
    value->add("Filter", Object(objName, "Adobe.PPKLite"));
    value->add("SubFilter", Object(objName, "ETSI.CAdES.detached"));
    value->add("M", Object(new GooString(pdfDate())));
    auto* range = new Array(xref);
    range->add(Object(0));
    for (const char* marker : kRangeMarkers) range->add(Object(std::atoi(marker)));
    value->add("ByteRange", Object(range));
    value->add("Contents", Object(objHexString, new GooString(std::string(static_cast<std::size_t>(hole), '\0'))));
    const Ref valueRef = xref->addIndirectObject(Object(value));

    Ref stampForm = Ref::INVALID();
    if (options.stamp) {
        stampForm = plugin.embedSvgFromMemory(xref, filledStamp(plugin, *certificate));
        if (stampForm == Ref::INVALID()) throw Failure(4, "the stamp could not be embedded");
    }
    const Ref appearance = addAppearance(xref, options, stampForm);

    Object catalog = xref->fetch(xref->getRoot());
    const int pageNumber = options.stamp ? options.stampPage : 1;
    auto* field = new Dict(xref);
    field->add("Type", Object(objName, "Annot"));
    field->add("Subtype", Object(objName, "Widget"));
    field->add("FT", Object(objName, "Sig"));
    field->add("T", Object(new GooString("Signature" + std::to_string(countFields(xref, catalog) + 1))));
    field->add("F", Object(132));  // print, locked
    field->add("Rect", options.stamp ? numberArray(xref, {options.x, options.y, options.x + options.width,
                                                          options.y + options.height})
                                     : numberArray(xref, {0, 0, 0, 0}));
    field->add("P", Object(doc->getPage(pageNumber)->getRef()));
    field->add("V", Object(valueRef));
    auto* appearances = new Dict(xref);
    appearances->add("N", Object(appearance));
    field->add("AP", Object(appearances));
    const Ref fieldRef = xref->addIndirectObject(Object(field));
    registerField(*doc, pageNumber, fieldRef);

    TemporaryFile update {options.output + ".update"};
    if (doc->saveAs(GooString(update.path), writeForceIncremental) != errNone)
        throw Failure(5, "cannot write the update to " + update.path);
    std::string file = readAll(update.path);
    if (file.size() <= original.size() || file.compare(0, original.size(), original) != 0)
        throw Failure(5, "the update does not keep the original document unchanged");

    // The hole is the hexadecimal string with its delimiters.
    const std::string placeholder = "<" + std::string(static_cast<std::size_t>(hole) * 2, '0') + ">";
    const std::size_t holeStart = findMarker(file, placeholder, original.size());
    const std::size_t holeEnd = holeStart + placeholder.size();
    const long long ranges[] = {static_cast<long long>(holeStart), static_cast<long long>(holeEnd),
                                static_cast<long long>(file.size() - holeEnd)};
    std::size_t at = findMarker(file, "/ByteRange", original.size());
    for (int i = 0; i < 3; ++i) {
        at = findMarker(file, kRangeMarkers[i], at);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%010lld", ranges[i]);
        file.replace(at, 10, digits);
    }

    std::vector<unsigned char> data(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(holeStart));
    data.insert(data.end(), file.begin() + static_cast<std::ptrdiff_t>(holeEnd), file.end());
    std::unique_ptr<GooString> signature;
    if (options.tspUrl) {
        std::wstring url(options.tspUrl->begin(), options.tspUrl->end());
        signature = plugin.signUsingCadesXLongType1(options.certId.c_str(), data, url.c_str(), hole, &error);
    } else {
        signature = plugin.sign(options.certId.c_str(), data, hole, &error);
    }
    if (!signature) throw Failure(4, "signing failed: " + error);
    if (signature->getLength() > hole)
        throw Failure(4, "the signature takes " + std::to_string(signature->getLength()) + " bytes, more than the " +
                             std::to_string(hole) + " reserved; give a larger --target-size");
    const std::string hex = toHex(*signature);
    file.replace(holeStart + 1, hex.size(), hex);

    writeFileAtomically(options.output, file);
    std::printf("signed %s as %s (%s, %lld bytes reserved for the signature)\n", options.input.c_str(),
                options.output.c_str(), options.tspUrl ? "CAdES-X Long Type 1" : "CAdES-BES", hole);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    globalParams = std::make_unique<GlobalParams>();
    int status = 0;
    try {
        status = run(parseOptions(argc, argv));
    } catch (const Failure& failure) {
        std::fprintf(stderr, "pdfhost-sign: %s\n", failure.message.c_str());
        if (failure.status == 1) usage();
        status = failure.status;
    }
    killPlugin();
    return status;
}
