// SVG text to a Form XObject of a one-page document, as the host asks for a
// visible stamp: the bounds, librsvg, cairo's PDF and the copy into the
// target document.
#include <PDFDoc.h>
#include <Stream.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "frame/crypto_pro_plugin.h"
#include "fuzz_check.h"
#include "poppler_setup.h"

namespace {

// One page, no contents: the document each stamp goes into.
const char kTarget[] =
    "%PDF-1.4\n"
    "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
    "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>\nendobj\n"
    "trailer\n<< /Size 4 /Root 1 0 R >>\n%%EOF\n";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setUpQuietPoppler();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static CryptoProPlugin plugin;
    auto* copy = static_cast<char*>(std::malloc(sizeof kTarget - 1));
    std::memcpy(copy, kTarget, sizeof kTarget - 1);
    PDFDoc target(new AutoFreeMemStream(copy, 0, static_cast<Goffset>(sizeof kTarget - 1), Object(objNull)));
    FUZZ_CHECK(target.isOk());
    const Ref form = plugin.embedSvgFromMemory(target.getXRef(), fuzzBytes(data, size));
    if (form != Ref::INVALID()) {
        Object made = target.getXRef()->fetch(form);
        FUZZ_CHECK(made.isStream() && made.streamGetDict()->lookup("Subtype").isName("Form"));
    }
    return 0;
}
