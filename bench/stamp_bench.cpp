// Time to embed the filled-in default stamp into a one-page document.
#include <benchmark/benchmark.h>

#include "frame/crypto_pro_plugin.h"  // before Poppler's Form.h

#include <PDFDoc.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::unique_ptr<PDFDoc> targetDocument()
{
    static const std::string pdf = [] {
        std::string text = "%PDF-1.7\n";
        const char* bodies[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"};
        std::string xref = "xref\n0 4\n0000000000 65535 f \n";
        for (int i = 0; i < 3; ++i) {
            char line[32];
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", text.size());
            xref += line;
            text += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
        }
        const std::size_t start = text.size();
        return text + xref + "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(start) + "\n%%EOF\n";
    }();
    auto* copy = static_cast<char*>(std::malloc(pdf.size()));
    std::memcpy(copy, pdf.data(), pdf.size());
    return std::make_unique<PDFDoc>(new AutoFreeMemStream(copy, 0, static_cast<Goffset>(pdf.size()), Object(objNull)));
}

void embedDefaultStamp(benchmark::State& state)
{
    CryptoProPlugin plugin;
    std::string svg = plugin.getDefaultStamp();
    for (const auto& [from, to] : {std::pair<std::string, std::string> {"{serialnumber}", "00A1B2C3"},
                                   {"{subject/fullname}", "Иванов Иван Иванович"},
                                   {"{since}", "01.01.2025"},
                                   {"{until}", "01.01.2045"}})
        svg.replace(svg.find(from), from.size(), to);
    for (auto _ : state) {
        auto doc = targetDocument();
        const Ref ref = plugin.embedSvgFromMemory(doc->getXRef(), svg);
        if (ref == Ref::INVALID()) state.SkipWithError("the stamp was not embedded");
        benchmark::DoNotOptimize(ref);
    }
}
BENCHMARK(embedDefaultStamp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
