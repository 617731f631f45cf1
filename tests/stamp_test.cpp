// The built-in stamp, SVG rendering and the Form XObject import, over real
// Poppler documents.
#include <gtest/gtest.h>
#include <zlib.h>

#include "frame/crypto_pro_plugin.h"

#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "frame/crypto_pro_plugin.h"
#include "stamp/stamp.h"
#include "test_support.h"
#include "vexilcsp/deleter.h"

namespace {

using testsupport::ScopedEnv;

std::string streamBody(const std::string& dict, const std::string& data)
{
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::unique_ptr<PDFDoc> openPdf(const std::string& bytes)
{
    auto* copy = static_cast<char*>(std::malloc(bytes.size()));
    std::memcpy(copy, bytes.data(), bytes.size());
    auto* stream = new AutoFreeMemStream(copy, 0, static_cast<Goffset>(bytes.size()), Object(objNull));
    return std::make_unique<PDFDoc>(stream);
}

// A one-page source document: the page's resources and contents are given.
std::unique_ptr<RenderedSvg> renderedFrom(const std::string& resources, const std::string& contents,
                                          std::vector<std::string> extra = {}, int width = 709, int height = 290)
{
    std::vector<std::string> bodies = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 709 290] " + resources + " /Contents " + contents + " >>",
    };
    bodies.insert(bodies.end(), extra.begin(), extra.end());
    auto rendered = std::make_unique<RenderedSvg>();
    rendered->doc = openPdf(testsupport::buildPdf(bodies));
    rendered->width = width;
    rendered->height = height;
    return rendered;
}

std::unique_ptr<PDFDoc> emptyTarget()
{
    return openPdf(testsupport::buildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"}));
}

std::string rawStreamData(Object& stream)
{
    Stream* raw = stream.getStream()->getUndecodedStream();
    raw->reset();
    std::string data;
    int c;
    while ((c = raw->getChar()) != EOF) data += static_cast<char>(c);
    return data;
}

std::string deflate(const std::string& text)
{
    uLongf size = compressBound(text.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()), text.size());
    out.resize(size);
    return out;
}

// Checks that getDefaultStamp hands back the same text on every call and that changing a returned
// copy does not change later calls.
TEST(DefaultStamp, TemplateShape)
{
    CryptoProPlugin plugin;
    std::string stamp = plugin.getDefaultStamp();
    EXPECT_EQ(plugin.getDefaultStamp(), stamp);
    stamp[0] = 'X';
    EXPECT_NE(plugin.getDefaultStamp(), stamp);  // each call gives a fresh copy
    stamp = plugin.getDefaultStamp();

    // Each placeholder must be present exactly once: a second search that starts one past the
    // first hit must find nothing.
    for (const char* placeholder : {"{serialnumber}", "{subject/fullname}", "{since}", "{until}"}) {
        const auto first = stamp.find(placeholder);
        EXPECT_NE(first, std::string::npos) << placeholder;
        EXPECT_EQ(stamp.find(placeholder, first + 1), std::string::npos) << placeholder;
    }
    // rfind with start position 0 can only match at index 0, so this checks that the text begins
    // with the XML declaration.
    EXPECT_EQ(stamp.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>", 0), 0u);
    // The whole template is one line with no newline characters.
    EXPECT_EQ(stamp.find('\n'), std::string::npos);
    // Spot checks of the root element's size, viewBox and namespaces, and of a few ids and a
    // transform inside the template.
    for (const char* attribute : {"width=\"90mm\"", "height=\"36.8mm\"", "viewBox=\"0 0 768 314\"", "fill=\"none\"",
                                  "version=\"1.1\"", "id=\"vexil-stamp\"", "xmlns=\"http://www.w3.org/2000/svg\"",
                                  "xmlns:svg=\"http://www.w3.org/2000/svg\"", "<title>Штамп 63-ФЗ</title>",
                                  "id=\"paint0_radial_1243_14\"", "id=\"paint1_radial_1243_14\"",
                                  "transform=\"translate(-8)\""}) {
        EXPECT_NE(stamp.find(attribute), std::string::npos) << attribute;
    }
}

// The size librsvg reports at 200 DPI must equal both the RenderedSvg width and height and the
// media box of the page renderSvgToPdf produces.
TEST(SvgRendering, DefaultStampHasTheSizeLibrsvgReports)
{
    CryptoProPlugin plugin;
    const std::string stamp = plugin.getDefaultStamp();
    // The dimensions API is deprecated in librsvg, so the warning is silenced around it. Worked
    // numbers: 90 / 25.4 * 200 = 708.66, which rounds to 709; 36.8 / 25.4 * 200 = 289.76, which
    // rounds to 290.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(stamp.data()), stamp.size(), nullptr);
    ASSERT_NE(handle, nullptr);
    rsvg_handle_set_dpi(handle, 200.0);
    RsvgDimensionData dimensions {};
    rsvg_handle_get_dimensions(handle, &dimensions);
    g_object_unref(handle);
    G_GNUC_END_IGNORE_DEPRECATIONS
    EXPECT_EQ(dimensions.width, 709);  // 90 mm at 200 DPI
    EXPECT_EQ(dimensions.height, 290);  // 36.8 mm at 200 DPI

    auto rendered = renderSvgToPdf(stamp);
    ASSERT_NE(rendered, nullptr);
    EXPECT_EQ(rendered->width, dimensions.width);
    EXPECT_EQ(rendered->height, dimensions.height);
    Page* page = rendered->doc->getPage(1);
    EXPECT_DOUBLE_EQ(page->getMediaWidth(), dimensions.width);
    EXPECT_DOUBLE_EQ(page->getMediaHeight(), dimensions.height);
}

// Messages are checked in English first, and then once in Russian at the end. Each case sets the
// debug variable, chooses a null or a real XRef, and lists the exact stdout and stderr text
// expected and whether a valid Ref comes back.
TEST(SvgRendering, FailuresAndDebugLine)
{
    testsupport::useLanguage("");
    CryptoProPlugin plugin;
    auto target = emptyTarget();
    const std::string tiny = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10"/>)";
    struct Case {
        const char* name;
        bool nullXref;
        std::string svg;
        bool debug;
        bool valid;
        std::string out;
        std::string err;
    } cases[] = {
        {"empty text", false, "", true, false, "", ""},
        {"null XRef", true, tiny, true, false, "", ""},
        {"not SVG", false, "hello, world", false, false, "", "Error while reading the SVG file.\n"},
        {"null size", false, R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="0"/>)", true, false, "", ""},
        {"debug line", false, tiny, true, true, "SVG size: 20 x 10 px (DPI 200)\n", ""},
        {"no debug line", false, tiny, false, true, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // VEXILCSP_DEBUG is set to "1" or removed, according to the case, before the call reads
        // it.
        ScopedEnv debug("VEXILCSP_DEBUG", c.debug ? std::optional<std::string>("1") : std::nullopt);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // By the table, only the unparseable text prints the read error. Empty text, a null XRef
        // and a zero size fail with no output at all. The size line goes to stdout only for a
        // valid picture with debug on.
        const Ref ref = plugin.embedSvgFromMemory(c.nullXref ? nullptr : target->getXRef(), c.svg);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(ref != Ref::INVALID(), c.valid);
    }
    // The same read failure under the "ru" language gives the translated message. The language is
    // then reset so that later tests see English.
    testsupport::useLanguage("ru");
    testing::internal::CaptureStderr();
    EXPECT_EQ(plugin.embedSvgFromMemory(target->getXRef(), "<not svg"), Ref::INVALID());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Ошибка при чтении SVG-файла.\n");
    testsupport::useLanguage("");
}

// The text and the images of a rendered SVG, as poppler-utils read them.
struct Seen {
    // Everything pdftotext extracts from the saved PDF.
    std::string text;
    // Number of images pdfimages lists.
    int images = 0;
};

Seen seenIn(const RenderedSvg& rendered, const std::string& path)
{
    Seen seen;
    // The rendered document is written to path so the command-line tools can read it.
    EXPECT_EQ(rendered.doc->saveAs(GooString(path)), errNone);
    seen.text = testsupport::runProcess({"pdftotext", path, "-"}).out;
    const std::string list = testsupport::runProcess({"pdfimages", "-list", path}).out;
    // pdfimages -list prints two header lines and one line per image. A listing of 3 lines
    // therefore counts 1 image, and 2 lines count 0.
    seen.images = static_cast<int>(std::count(list.begin(), list.end(), '\n')) - 2;  // two header lines
    return seen;
}

// Every way the SVG could reach a local file must leave neither the secret text nor the secret
// image in the output. The ways tried are file: URLs, absolute and relative paths, feImage,
// XInclude, external entities, an external DTD and <use> of another file. The inline control case
// proves that the checks would see text and images if they got through.
TEST(SvgRendering, LocalFilesAreNeverEmbedded)
{
    testsupport::TempDir dir;
    const std::string secret = "LOCALSECRET";
    {
        // An 8 x 8 picture saved as PNG. It is read back and base64-encoded below, so the control
        // case can carry the same picture inline as a data: URL.
        Owned<cairo_surface_t, cairo_surface_destroy> image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8));
        ASSERT_EQ(cairo_surface_write_to_png(image.get(), (dir / "secret.png").c_str()), CAIRO_STATUS_SUCCESS);
    }
    const std::string png = testsupport::readFile(dir / "secret.png");
    Owned<gchar, g_free> base64(g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size()));
    testsupport::writeFile(dir / "secret.txt", secret);
    // The DTD defines entity e as the secret, so "&e;" in the text expands to it if the DTD is
    // loaded.
    testsupport::writeFile(dir / "secret.dtd", "<!ENTITY e \"" + secret + "\">");
    testsupport::writeFile(dir / "secret.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><text id=\"t\" x=\"10\" "
                                               "y=\"30\">" + secret + "</text></svg>");
    // The trailing slash lets file names be appended directly to the URL.
    const std::string url = "file://" + dir.path() + "/";
    const std::string open = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                             "xmlns:xi=\"http://www.w3.org/2001/XInclude\" width=\"300\" height=\"100\">";
    const std::string text = "<text x=\"10\" y=\"30\" font-size=\"20\">";
    struct Case {
        const char* name;
        std::string svg;
        bool drawn;  // the control: what is inline is seen
    } cases[] = {
        {"inline text and a data: image (the control)",
         open + text + "VISIBLE</text><image width=\"8\" height=\"8\" href=\"data:image/png;base64," + base64.get() +
             "\"/></svg>",
         true},
        {"image by file: URL", open + "<image width=\"8\" height=\"8\" xlink:href=\"" + url + "secret.png\"/></svg>", false},
        {"image by absolute path", open + "<image width=\"8\" height=\"8\" href=\"" + dir / "secret.png\"/></svg>", false},
        {"image by relative path", open + "<image width=\"8\" height=\"8\" href=\"secret.png\"/></svg>", false},
        {"filter image by file: URL", open + "<filter id=\"f\"><feImage href=\"" + url + "secret.png\"/></filter>"
                                             "<rect width=\"50\" height=\"50\" filter=\"url(#f)\"/></svg>", false},
        {"XInclude by file: URL", open + text + "<xi:include href=\"" + url + "secret.txt\" parse=\"text\"/></text></svg>", false},
        {"XInclude by absolute path",
         open + text + "<xi:include href=\"" + dir / "secret.txt\" parse=\"text\"/></text></svg>", false},
        {"external entity", "<!DOCTYPE svg [<!ENTITY e SYSTEM \"" + url + "secret.txt\">]>" + open + text + "&e;</text></svg>", false},
        {"external DTD", "<!DOCTYPE svg SYSTEM \"" + url + "secret.dtd\">" + open + text + "&e;</text></svg>", false},
        {"use of another file", open + "<use href=\"" + url + "secret.svg#t\"/></svg>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const auto rendered = renderSvgToPdf(c.svg);
        // Refused or broken references may print diagnostics. Those are captured and dropped,
        // since only the output matters here.
        testing::internal::GetCapturedStderr();
        // A refused render passes only for cases that expect nothing to be drawn. The control case
        // must render.
        if (!rendered) {
            EXPECT_FALSE(c.drawn);  // refused: nothing embedded either
            continue;
        }
        const Seen seen = seenIn(*rendered, dir / "rendered.pdf");
        EXPECT_EQ(seen.text.find(secret), std::string::npos) << seen.text;
        // Exactly one image, the inline one, is allowed for the control, and none for every other
        // case.
        EXPECT_EQ(seen.images, c.drawn ? 1 : 0);
        if (c.drawn) {
            EXPECT_NE(seen.text.find("VISIBLE"), std::string::npos) << seen.text;
        }
    }
}

// <use> levels of ten copies each: `levels` of them draw 10^levels rectangles.
std::string useTree(int levels, const std::string& hrefAttribute = "href")
{
    // l0 holds a single rectangle, and each level n is a group of ten <use> elements of level n-1.
    // The final <use> of the top level multiplies the count: useTree(4) draws 10^4 = 10000
    // rectangles, and useTree(8) draws 10^8.
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                      "width=\"100\" height=\"100\"><defs><g id=\"l0\"><rect width=\"1\" height=\"1\"/></g>";
    for (int level = 1; level <= levels; ++level) {
        svg += "<g id=\"l" + std::to_string(level) + "\">";
        for (int copy = 0; copy < 10; ++copy)
            svg += "<use " + hrefAttribute + "=\"#l" + std::to_string(level - 1) + "\"/>";
        svg += "</g>";
    }
    return svg + "</defs><use " + hrefAttribute + "=\"#l" + std::to_string(levels) + "\"/></svg>";
}

// The limits are checked on the SVG text before rendering: size, element count with references
// followed, and nesting depth. Each case gives either no error or the exact message.
TEST(SvgRendering, WorkIsBoundedBeforeLibrsvgStarts)
{
    testsupport::useLanguage("");
    const std::string open = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">";
    // c0 is a rectangle, and each of c1 to c200 uses the one before. Following c200 therefore goes
    // 201 levels deep, past the limit of 128.
    std::string chain = open + "<defs><rect id=\"c0\" width=\"1\" height=\"1\"/>";
    for (int i = 1; i <= 200; ++i)
        chain += "<use id=\"c" + std::to_string(i) + "\" href=\"#c" + std::to_string(i - 1) + "\"/>";
    chain += "</defs><use href=\"#c200\"/></svg>";
    // Patterns that fill their rectangles with the pattern of the level below.
    std::string patterns = open + "<defs><pattern id=\"p0\" width=\"1\" height=\"1\"><rect width=\"1\" height=\"1\"/></pattern>";
    // Pattern n fills ten rectangles with pattern n-1, so p8 expands to 10^8 rectangles, well over
    // the 100000 limit.
    for (int level = 1; level <= 8; ++level) {
        patterns += "<pattern id=\"p" + std::to_string(level) + "\" width=\"10\" height=\"10\">";
        for (int copy = 0; copy < 10; ++copy)
            patterns += "<rect width=\"1\" height=\"1\" fill=\"url(#p" + std::to_string(level - 1) + ")\"/>";
        patterns += "</pattern>";
    }
    patterns += "</defs><rect width=\"100\" height=\"100\" style=\"fill: url('#p8')\"/></svg>";
    // The same with a loop among them (p4 to p6, which comes back to p4):
    // librsvg cuts the loop and draws the rest, so the rest must be counted.
    std::string loop = patterns;
    // find returns the first "url(#p3)", which is in the first rectangle of p4. The 8 is that
    // token's length. Only that rectangle now points to p6, whose rectangles lead through p5 back
    // to p4.
    loop.replace(loop.find("url(#p3)"), 8, "url(#p6)");
    // The same tree spelt through internal entities: libxml2 itself refuses
    // entities of elements nested in entities.
    std::string entities = "<!DOCTYPE svg [<!ENTITY r \"<rect width='1' height='1'/>\">";
    // r is one rectangle, e1 is ten r, and each later e is ten of the previous one, so e5 stands
    // for 10^5 rectangles. This case expects the plain read error, not the element-count message.
    std::string tenOfPrevious = "&r;&r;&r;&r;&r;&r;&r;&r;&r;&r;";
    for (int level = 1; level <= 5; ++level) {
        entities += "<!ENTITY e" + std::to_string(level) + " \"" + tenOfPrevious + "\">";
        tenOfPrevious.clear();
        // tenOfPrevious becomes ten references to the entity just defined, ready for the next
        // level.
        for (int copy = 0; copy < 10; ++copy) tenOfPrevious += "&e" + std::to_string(level) + ";";
    }
    entities += "]>" + open + "<g>&e5;</g></svg>";
    CryptoProPlugin plugin;
    // The expected message quotes the element limit of 100000.
    const std::string elements = "The SVG file draws more than 100000 elements once its references are followed; "
                                 "simplify the picture.\n";
    struct Case {
        const char* name;
        std::string svg;
        std::string err;  // empty: rendered
    } cases[] = {
        {"the default stamp", plugin.getDefaultStamp(), ""},
        {"four levels of ten copies", useTree(4), ""},
        {"eight levels of ten copies", useTree(8), elements},
        {"eight levels through xlink:href", useTree(8, "xlink:href"), elements},
        {"patterns of patterns", patterns, elements},
        {"patterns of patterns with a loop", loop, elements},
        {"copies through entities", entities, "Error while reading the SVG file.\n"},
        {"a chain of 200 references",
         chain, "The SVG file nests more than 128 levels once its references are followed; simplify the picture.\n"},
        {"a reference to itself", open + "<g id=\"a\"><use href=\"#a\"/></g></svg>", ""},
        {"text above 4 MiB", open + "<!--" + std::string(4u << 20, 'x') + "--></svg>",
         "The SVG file is larger than 4194304 bytes; use a smaller picture.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const auto rendered = renderSvgToPdf(c.svg);
        const std::string err = testing::internal::GetCapturedStderr();
        // An empty expected message means the render must succeed. The captured stderr is shown if
        // it does not.
        if (c.err.empty()) {
            EXPECT_NE(rendered, nullptr) << err;
        } else {
            EXPECT_EQ(rendered, nullptr);
            EXPECT_EQ(err, c.err);
        }
    }
}

// Contents given as an array of two streams is rejected with "SVG object is not a stream." In that
// case no object is added to the target's XRef, as the unchanged object count shows.
TEST(FormXObject, ContentsThatAreNotOneStream)
{
    auto rendered = renderedFrom("/Resources << >>", "[4 0 R 5 0 R]",
                                 {streamBody("", "0 0 m"), streamBody("", "10 10 l S")});
    auto target = emptyTarget();
    const int before = target->getXRef()->getNumObjects();
    testing::internal::CaptureStderr();
    EXPECT_EQ(createFormXObject(*rendered, target->getXRef()), Ref::INVALID());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "SVG object is not a stream.\n");
    EXPECT_EQ(target->getXRef()->getNumObjects(), before);
}

// The form keeps the source stream's filter and its compressed bytes unchanged. Its BBox is the
// rendered width and height as integers.
TEST(FormXObject, FormDictionaryAndCompressedData)
{
    const std::string drawing = "q 1 0 0 rg 0 0 709 290 re f Q\n";
    const std::string packed = deflate(drawing);
    auto rendered = renderedFrom("/Resources << /ProcSet [/PDF /Text /ImageB] /Shading << >> >>", "4 0 R",
                                 {streamBody("/Filter /FlateDecode", packed)});
    auto target = emptyTarget();
    XRef* xref = target->getXRef();
    testing::internal::CaptureStderr();
    const Ref ref = createFormXObject(*rendered, xref);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(ref, Ref::INVALID());

    Object form = xref->fetch(ref);
    ASSERT_TRUE(form.isStream());
    Dict* dict = form.streamGetDict();
    EXPECT_TRUE(dict->lookup("Type").isName("XObject"));
    EXPECT_TRUE(dict->lookup("Subtype").isName("Form"));
    EXPECT_EQ(dict->lookup("FormType").getInt(), 1);
    // The filter is carried over rather than decoded, so the Length is the size of the deflated
    // bytes.
    EXPECT_TRUE(dict->lookup("Filter").isName("FlateDecode"));
    EXPECT_EQ(dict->lookup("Length").getInt(), static_cast<int>(packed.size()));

    Object bbox = dict->lookup("BBox");
    ASSERT_EQ(bbox.arrayGetLength(), 4);
    const int wantBox[] = {0, 0, 709, 290};
    for (int i = 0; i < 4; ++i) {
        Object value = bbox.arrayGet(i);
        EXPECT_TRUE(value.isInt());
        EXPECT_EQ(value.getInt(), wantBox[i]);
    }
    // The matrix is diag(1/width, 1/height) with zero offsets, so the form maps its BBox onto the
    // unit square. Worked example: x = 709 becomes 709 * (1/709) = 1. A page then sizes the form
    // with its own cm operator.
    Object matrix = dict->lookup("Matrix");
    ASSERT_EQ(matrix.arrayGetLength(), 6);
    EXPECT_TRUE(matrix.arrayGet(0).isReal());
    EXPECT_DOUBLE_EQ(matrix.arrayGet(0).getReal(), 1.0 / 709);
    EXPECT_TRUE(matrix.arrayGet(3).isReal());
    EXPECT_DOUBLE_EQ(matrix.arrayGet(3).getReal(), 1.0 / 290);
    for (int i : {1, 2, 4, 5}) {
        EXPECT_TRUE(matrix.arrayGet(i).isInt());
        EXPECT_EQ(matrix.arrayGet(i).getInt(), 0);
    }
    // The source ProcSet [/PDF /Text /ImageB] comes out as just [/PDF].
    Object procSet = dict->lookup("Resources").dictLookup("ProcSet");
    ASSERT_EQ(procSet.arrayGetLength(), 1);
    EXPECT_TRUE(procSet.arrayGet(0).isName("PDF"));

    // Byte for byte as stored, still encoded.
    EXPECT_EQ(rawStreamData(form), packed);
}

// The source objects are 4 for the content stream, 5 for the font, 6 for the font file, 7 for the
// array [1 2 3] and 8 for a dictionary that refers to itself. Reference 99 does not exist.
TEST(FormXObject, ResourcesAreCopiedDeeply)
{
    const std::string fontFile = "a font program";
    auto rendered = renderedFrom(
        "/Resources << /Font << /F1 5 0 R >> /Extra 7 0 R /XObject << /Missing 99 0 R /Kept 1 >> "
        "/Props << /Length 5 /Other 2 >> /Cyc 8 0 R >>",
        "4 0 R",
        {streamBody("", "BT /F1 12 Tf (x) Tj ET"),
         "<< /Type /Font /Subtype /TrueType /FontDescriptor << /FontFile2 6 0 R >> >>",
         streamBody("/Length1 14", fontFile), "[1 2 3]", "<< /Self 8 0 R /Name /kept >>"});
    auto target = emptyTarget();
    XRef* xref = target->getXRef();
    testing::internal::CaptureStderr();
    const Ref ref = createFormXObject(*rendered, xref);
    // The failures are reported on stderr, but the form is still created.
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(ref, Ref::INVALID());
    // Poppler adds its own complaint about object 99 in between.
    const auto missing = err.find("Failed to copy property Missing.\n");
    const auto cycle = err.find("Failed to copy property Self (reference cycle).\n");
    EXPECT_NE(missing, std::string::npos) << err;
    EXPECT_NE(cycle, std::string::npos) << err;
    EXPECT_LT(missing, cycle) << err;

    Object form = xref->fetch(ref);
    Dict* resources = form.streamGetDict()->lookup("Resources").getDict();
    // The indirect font dictionary became an indirect object of the target.
    const Object& fontRef = resources->lookup("Font").getDict()->lookupNF("F1");
    ASSERT_TRUE(fontRef.isRef());
    Object font = xref->fetch(fontRef.getRef());
    EXPECT_TRUE(font.dictLookup("Type").isName("Font"));
    Object descriptor = font.dictLookup("FontDescriptor");
    const Object& fileRef = descriptor.getDict()->lookupNF("FontFile2");
    ASSERT_TRUE(fileRef.isRef());
    Object file = xref->fetch(fileRef.getRef());
    ASSERT_TRUE(file.isStream());
    // The font program is copied byte for byte. Its Length matches the 14 bytes of "a font
    // program", and Length1 is carried over as given.
    EXPECT_EQ(rawStreamData(file), fontFile);
    EXPECT_EQ(file.streamGetDict()->lookup("Length").getInt(), static_cast<int>(fontFile.size()));
    EXPECT_EQ(file.streamGetDict()->lookup("Length1").getInt(), 14);

    // An indirect array is embedded directly.
    const Object& extra = resources->lookupNF("Extra");
    ASSERT_TRUE(extra.isArray());
    EXPECT_EQ(extra.arrayGetLength(), 3);
    // The missing object is left out, the rest of its dictionary kept.
    Dict* xobjects = resources->lookup("XObject").getDict();
    EXPECT_FALSE(xobjects->hasKey("Missing"));
    EXPECT_EQ(xobjects->lookup("Kept").getInt(), 1);
    // Length goes from ordinary dictionaries too.
    Dict* props = resources->lookup("Props").getDict();
    EXPECT_FALSE(props->hasKey("Length"));
    EXPECT_EQ(props->lookup("Other").getInt(), 2);
    // The cycle is cut where it closes.
    Object cyc = resources->lookup("Cyc");
    EXPECT_TRUE(cyc.dictLookup("Name").isName("kept"));
    EXPECT_FALSE(cyc.getDict()->hasKey("Self"));
}

// Without a page Resources entry the form is still made, with only a message and no Resources key.
// A height of 0 instead makes the call fail and print something.
TEST(FormXObject, NoResourcesAndNoSize)
{
    auto bare = renderedFrom("", "4 0 R", {streamBody("", "0 0 m")});
    auto target = emptyTarget();
    testing::internal::CaptureStderr();
    const Ref ref = createFormXObject(*bare, target->getXRef());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Resources dict not found.\n");
    ASSERT_NE(ref, Ref::INVALID());
    EXPECT_FALSE(target->getXRef()->fetch(ref).streamGetDict()->hasKey("Resources"));

    // The page's MediaBox stays 709 x 290 pt; only the height stored in the RenderedSvg is 0.
    auto flat = renderedFrom("/Resources << >>", "4 0 R", {streamBody("", "0 0 m")}, 709, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(createFormXObject(*flat, target->getXRef()), Ref::INVALID());
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

// Paints the form on page 1 (x, y, width, height in points) and saves.
void paintOnPage(PDFDoc& doc, Ref form, double x, double y, double w, double h, const std::string& out)
{
    // The page's existing content is wrapped between a "q" stream and a "Q" stream, so any state
    // it leaves is restored before the stamp is drawn. The stamp is then drawn under "w 0 0 h x y
    // cm", which scales the form's unit square to w x h points placed at (x, y). Worked example:
    // the call below gives "255.1 0 0 104.3 50 50 cm".
    XRef* xref = doc.getXRef();
    Page* page = doc.getPage(1);
    const Ref pageRef = page->getRef();
    Object pageObject = xref->fetch(pageRef);
    Dict* pageDict = pageObject.getDict();

    std::ostringstream content;
    content << "q " << w << " 0 0 " << h << " " << x << " " << y << " cm /VexilStamp Do Q\n";
    const std::string text = content.str();
    // Each stream gets a malloc'd copy of its text and an empty dictionary, and is added to the
    // XRef as a new object.
    auto addStream = [xref](const std::string& data) {
        char* buffer = static_cast<char*>(std::malloc(data.size()));
        std::memcpy(buffer, data.data(), data.size());
        return xref->addStreamObject(new Dict(xref), buffer, static_cast<Goffset>(data.size()));
    };
    auto* contents = new Array(xref);
    contents->add(Object(addStream("q\n")));
    const Object& old = pageDict->lookupNF("Contents");
    // The old Contents may be an array of references or a single one. The entries are copied
    // unresolved, so the original streams are shared, not duplicated.
    if (old.isArray()) {
        for (int i = 0; i < old.arrayGetLength(); ++i) contents->add(old.arrayGetNF(i).copy());
    } else if (!old.isNull()) {
        contents->add(old.copy());
    }
    contents->add(Object(addStream("Q\n" + text)));
    pageDict->set("Contents", Object(contents));

    // If the page has no resources, a new dictionary is made. The XObject dictionary is copied or
    // made, then given the /VexilStamp name used in the content text.
    Dict* resources = page->getResourceDictCopy(xref);
    if (!resources) resources = new Dict(xref);
    Object xobjects = resources->lookup("XObject");
    Dict* xobjectDict = xobjects.isDict() ? xobjects.getDict()->copy(xref) : new Dict(xref);
    xobjectDict->set("VexilStamp", Object(form));
    resources->set("XObject", Object(xobjectDict));
    pageDict->set("Resources", Object(resources));
    // The page is marked modified so the save writes it. writeForceIncremental appends the new
    // objects and the page after the original file.
    xref->setModifiedObject(&pageObject, pageRef);
    ASSERT_EQ(doc.saveAs(GooString(out), writeForceIncremental), 0);
}

// Grey levels of a page rendered by pdftoppm, row by row.
struct Gray {
    // Pixel grid size, read from the PGM header.
    int width = 0, height = 0;
    // One byte per pixel, in rows from the top of the page.
    std::string pixels;
    // Counts pixels darker than 200 in the half-open box [x0, x1) x [y0, y1). The indexing is y *
    // width + x, so callers stay inside width and height.
    int darkIn(int x0, int y0, int x1, int y1) const
    {
        int dark = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (static_cast<unsigned char>(pixels[static_cast<std::size_t>(y * width + x)]) < 200) ++dark;
        return dark;
    }
};

Gray renderGray(const std::string& pdf, const std::string& prefix)
{
    // At 72 DPI one pixel is one point, so A4 becomes 595 x 842 pixels. -singlefile writes
    // prefix.pgm without a page-number suffix.
    const auto r = testsupport::runProcess({"pdftoppm", "-r", "72", "-gray", "-singlefile", pdf, prefix});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(testsupport::readFile(prefix + ".pgm"));
    std::string magic;
    int maxValue = 0;
    Gray gray;
    in >> magic >> gray.width >> gray.height >> maxValue;
    in.get();
    gray.pixels.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return gray;
}

TEST(StampEndToEnd, PaintedStampIsVisible)
{
    testsupport::TempDir dir;
    {
        // A one-page A4 document with a line of text, made by cairo.
        cairo_surface_t* surface = cairo_pdf_surface_create((dir / "plain.pdf").c_str(), 595, 842);
        cairo_t* cr = cairo_create(surface);
        cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 18);
        cairo_move_to(cr, 72, 100);
        cairo_show_text(cr, "Договор поставки № 17");
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    CryptoProPlugin plugin;
    std::string svg = plugin.getDefaultStamp();
    const std::pair<std::string, std::string> fields[] = {{"{serialnumber}", "00A1B2C3"},
                                                           {"{subject/fullname}", "Иванов Иван Иванович"},
                                                           {"{since}", "01.01.2025"},
                                                           {"{until}", "01.01.2045"}};
    // Each placeholder occurs once in the template, as TemplateShape checks, so one replace per
    // field fills the whole stamp.
    for (const auto& [placeholder, value] : fields) svg.replace(svg.find(placeholder), placeholder.size(), value);

    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(dir / "plain.pdf"));
    ASSERT_TRUE(doc->isOk());
    // The embedded form goes into the plain document's own XRef, so paintOnPage can refer to it.
    const Ref form = plugin.embedSvgFromMemory(doc->getXRef(), svg);
    ASSERT_NE(form, Ref::INVALID());
    // 90 mm x 36.8 mm at the lower left of the page, 50 pt from the edges.
    paintOnPage(*doc, form, 50, 50, 255.1, 104.3, dir / "stamped.pdf");

    const Gray before = renderGray(dir / "plain.pdf", dir / "plain");
    const Gray after = renderGray(dir / "stamped.pdf", dir / "stamped");
    ASSERT_EQ(after.width, 595);
    ASSERT_EQ(after.height, 842);
    // PDF y counts up from the bottom, but pixel rows count down from the top. The stamp at y 50
    // to 154.3 pt therefore covers rows 842 - 154 = 688 to 792, and columns 50 to 305.
    const int top = 842 - 50 - 104, bottom = 842 - 50;
    // The box is blank before stamping; cairo's text line sits near the top of the page, far from
    // the box.
    EXPECT_EQ(before.darkIn(50, top, 305, bottom), 0);
    EXPECT_GT(after.darkIn(50, top, 305, bottom), 1500);  // frame, heading, captions, fields
    // Columns from 320 to the right edge must stay blank, so the stamp does not spread past its
    // width.
    EXPECT_EQ(after.darkIn(320, top, 595, bottom), 0);  // nothing beside it

    // Kept for people to look at.
    const std::string artefacts = testsupport::binDir() + "/../test-artifacts";
    std::filesystem::create_directories(artefacts);
    const auto png = testsupport::runProcess(
        {"pdftoppm", "-r", "110", "-png", "-singlefile", dir / "stamped.pdf", artefacts + "/stamped-page"});
    EXPECT_EQ(png.status, 0) << png.err;
    std::filesystem::copy_file(dir / "stamped.pdf", artefacts + "/stamped.pdf",
                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
