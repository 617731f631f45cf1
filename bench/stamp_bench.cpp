// Embedding the filled-in default stamp into a one-page document, beside
// librsvg and cairo alone rendering the same SVG to a PDF in memory.
#include "frame/crypto_pro_plugin.h"

#include <PDFDoc.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_pairs.h"
#include "vexilcsp/deleter.h"

namespace {

// Builds a minimal PDF once: a catalog, a page tree and one empty A4 page. Each call wraps a fresh
// malloc'd copy in a new PDFDoc, whose stream frees that copy, so no iteration sees an earlier
// iteration's changes.
std::unique_ptr<PDFDoc> targetDocument()
{
    static const std::string pdf = [] {
        std::string text = "%PDF-1.7\n";
        const char* bodies[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"};
        std::string xref = "xref\n0 4\n0000000000 65535 f \n";
        for (int i = 0; i < 3; ++i) {
            char line[32];
            // The offset is taken before the object is appended, so entry i is where object i + 1
            // begins; the first is 9, right after "%PDF-1.7\n".
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", text.size());
            xref += line;
            text += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
        }
        // startxref must hold the byte where the xref table starts, which is the length of
        // everything before it.
        const std::size_t start = text.size();
        return text + xref + "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(start) + "\n%%EOF\n";
    }();
    auto* copy = static_cast<char*>(std::malloc(pdf.size()));
    std::memcpy(copy, pdf.data(), pdf.size());
    return std::make_unique<PDFDoc>(new AutoFreeMemStream(copy, 0, static_cast<Goffset>(pdf.size()), Object(objNull)));
}

// Replaces the first occurrence of each placeholder with a fixed sample value, so both sides draw
// the same filled-in SVG.
std::string filledDefaultStamp()
{
    CryptoProPlugin plugin;
    std::string svg = plugin.getDefaultStamp();
    for (const auto& [from, to] : {std::pair<std::string, std::string> {"{serialnumber}", "00A1B2C3"},
                                   {"{subject/fullname}", "Иванов Иван Иванович"},
                                   {"{since}", "01.01.2025"},
                                   {"{until}", "01.01.2045"}})
        svg.replace(svg.find(from), from.size(), to);
    return svg;
}

// cairo's write callback: appends each chunk to the vector passed as closure and always reports
// success.
cairo_status_t appendChunk(void* closure, const unsigned char* data, unsigned int length)
{
    auto* pdf = static_cast<std::vector<unsigned char>*>(closure);
    pdf->insert(pdf->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// The SVG read by librsvg and drawn onto a cairo PDF surface of its size.
bool renderWithLibrariesAlone(const std::string& svg, std::vector<unsigned char>& pdf)
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    Owned<RsvgHandle, g_object_unref> handle(
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), nullptr));
    if (!handle) return false;
    // The dpi sets how librsvg turns the SVG's units into the dimensions used as the surface's
    // size.
    rsvg_handle_set_dpi(handle.get(), 200.0);
    RsvgDimensionData dimensions {};
    rsvg_handle_get_dimensions(handle.get(), &dimensions);
    Owned<cairo_surface_t, cairo_surface_destroy> surface(
        cairo_pdf_surface_create_for_stream(appendChunk, &pdf, dimensions.width, dimensions.height));
    Owned<cairo_t, cairo_destroy> cairo(cairo_create(surface.get()));
    const bool rendered = rsvg_handle_render_cairo(handle.get(), cairo.get());
    G_GNUC_END_IGNORE_DEPRECATIONS
    cairo.reset();
    surface.reset();
    return rendered;
}

void registerBenchmarks()
{
    registerPair(
        "embed the default stamp",
        [](benchmark::State& state) {
            CryptoProPlugin plugin;
            const std::string svg = filledDefaultStamp();
            for (auto _ : state) {
                // A new document for every iteration, so the stamp is never embedded into a
                // document that already carries one. Building it is part of the ours timing.
                auto doc = targetDocument();
                const Ref ref = plugin.embedSvgFromMemory(doc->getXRef(), svg);
                // Ref::INVALID() is the value returned when the embedding failed.
                if (ref == Ref::INVALID()) state.SkipWithError("the stamp was not embedded");
                benchmark::DoNotOptimize(ref);
            }
        },
        [](benchmark::State& state) {
            const std::string svg = filledDefaultStamp();
            for (auto _ : state) {
                // A fresh buffer each time; otherwise appendChunk would keep growing one vector
                // across iterations.
                std::vector<unsigned char> pdf;
                if (!renderWithLibrariesAlone(svg, pdf)) state.SkipWithError("librsvg could not render the stamp");
                benchmark::DoNotOptimize(pdf);
            }
        });
}

}  // namespace

VEXILCSP_BENCH_MAIN(registerBenchmarks)
