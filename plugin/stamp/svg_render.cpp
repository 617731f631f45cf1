// SVG text rendered by librsvg onto a cairo PDF surface in memory, opened as
// a temporary Poppler document.
#include <cairo-pdf.h>
#include <cairo.h>
#include <librsvg/rsvg.h>


#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/crypto_pro_plugin.h"
#include "frame/messages.h"
#include "stamp/stamp.h"
#include "stamp/svg_limits.h"
#include "vexilcsp/common.h"
#include "vexilcsp/deleter.h"

namespace {

// Resolution handed to librsvg; the size it then reports is used one-for-one as PDF points for the
// page.
constexpr double kDpi = 200.0;
// The PDF buffer is reserved at ten times the SVG text size, a first guess that the vector can
// still grow past.
constexpr std::size_t kReserveFactor = 10;

// Poppler frees the buffer it is given with free().
char* copyForPoppler(const std::vector<unsigned char>& bytes)
{
    // Null for empty input, otherwise a malloc'd copy of the bytes; running out of memory ends the
    // process.
    if (bytes.empty()) return nullptr;
    auto* copy = static_cast<char*>(std::malloc(bytes.size()));
    if (!copy) {
        std::fputs("Out of memory\n", stderr);
        std::abort();
    }
    std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

}  // namespace

// Called by cairo for each chunk of PDF output; closure must be the vector passed when the surface
// was created. Turning bad_alloc into a write error keeps the exception from passing through
// cairo's C code.
cairo_status_t writePdfChunk(void* closure, const unsigned char* data, unsigned int length)
{
    auto* buffer = static_cast<std::vector<unsigned char>*>(closure);
    try {
        buffer->insert(buffer->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        return CAIRO_STATUS_WRITE_ERROR;  // rendering then counts as failed
    }
    return CAIRO_STATUS_SUCCESS;
}

// Checks the SVG against the limits, renders it with librsvg onto a cairo PDF page of its pixel
// size, then opens the bytes as a Poppler document that must have exactly one page. Returns null
// at every failure, mostly after a message on stderr.
std::unique_ptr<RenderedSvg> renderSvgToPdf(const std::string& svg)
{
    // The librsvg calls below are the long-standing ones, deprecated in favour
    // of the viewport API.
    if (const std::string refusal = svgRefusal(svg); !refusal.empty()) {
        std::fprintf(stderr, "%s.\n", refusal.c_str());
        return nullptr;
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GError* parseError = nullptr;
    Owned<RsvgHandle, g_object_unref> handle(
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &parseError));
    // The parse error's details are dropped; the handle alone decides whether reading succeeded.
    if (parseError) g_error_free(parseError);
    if (!handle) {
        std::fprintf(stderr, "%s.\n", tr("Error while reading the SVG file"));
        return nullptr;
    }
    rsvg_handle_set_dpi(handle.get(), kDpi);
    RsvgDimensionData dimensions {};
    rsvg_handle_get_dimensions(handle.get(), &dimensions);
    const RectSize size(static_cast<double>(dimensions.width), static_cast<double>(dimensions.height));
    if (size.isNull()) return nullptr;

    if (isDebugMode()) {
        const std::string text = formatBraces("{} (DPI {})", size.toStr("px"), static_cast<int>(kDpi));
        dump("", tr("SVG size"), text.c_str());
    }

    std::vector<unsigned char> pdf;
    pdf.reserve(kReserveFactor * svg.size());
    bool rendered = false;
    {
        // One pixel at 200 DPI becomes one point: the page has the pixel size.
        Owned<cairo_surface_t, cairo_surface_destroy> surface(
            cairo_pdf_surface_create_for_stream(writePdfChunk, &pdf, size.width(), size.height()));
        Owned<cairo_t, cairo_destroy> cairo(cairo_create(surface.get()));
        rendered = rsvg_handle_render_cairo(handle.get(), cairo.get());
        cairo.reset();    // the context first,
        surface.reset();  // then the last surface reference, which finishes the PDF
        handle.reset();
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!rendered) return nullptr;

    char* copy = copyForPoppler(pdf);
    // The stream takes ownership of the malloc'd copy, spans the whole PDF and has no stream
    // dictionary.
    auto* stream = new AutoFreeMemStream(copy, 0, static_cast<Goffset>(pdf.size()), Object(objNull));
    auto doc = std::make_unique<PDFDoc>(stream, std::optional<GooString>(), std::optional<GooString>(), nullptr,
                                        std::function<void()>());
    if (!doc->isOk()) {
        std::fputs("Ошибка при попытке открыть временный PDF-файл с изображением.\n", stderr);
        return nullptr;
    }
    // cairo was given a single page, so any other count means the bytes are not what was rendered.
    if (doc->getNumPages() != 1) {
        std::fprintf(stderr, "Ошибка при попытке открыть временный PDF-файл с изображением (страниц: %d).\n",
                     doc->getNumPages());
        return nullptr;
    }
    auto result = std::make_unique<RenderedSvg>();
    result->doc = std::move(doc);
    // The sizes are cut to whole pixels here, so a picture 300.7 pixels wide gets width 300 for
    // its BBox and Matrix.
    result->width = static_cast<std::int32_t>(size.width());
    result->height = static_cast<std::int32_t>(size.height());
    return result;
}

// A null xref or empty SVG yields an invalid reference without rendering. Otherwise the rendered
// document lives only until its page has been copied into xref.
Ref BasePlugin::embedSvgFromMemory(XRef* xref, const std::string& svg)
{
    if (!xref || svg.empty()) return Ref::INVALID();
    std::unique_ptr<RenderedSvg> rendered = renderSvgToPdf(svg);
    if (!rendered) return Ref::INVALID();
    return createFormXObject(*rendered, xref);
}
