// pdfhost-verify's reading of a PDF: its signature fields (the walk over the
// form's field tree), each field looked up by name, and each byte range
// checked against the file and cut out of it as the verifier does.
#include <PDFDoc.h>
#include <Stream.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "byte_range.h"
#include "fuzz_check.h"
#include "poppler_setup.h"
#include "signature_fields.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setUpQuietPoppler();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    // Poppler frees the buffer it is given with free().
    auto* copy = static_cast<char*>(std::malloc(size));
    std::memcpy(copy, data, size);
    auto* stream = new AutoFreeMemStream(copy, 0, static_cast<Goffset>(size), Object(objNull));
    PDFDoc doc(stream);
    if (!doc.isOk()) return 0;
    XRef* xref = doc.getXRef();
    Object catalog = xref->fetch(xref->getRoot());
    // The first walk may make Poppler rebuild a broken cross-reference table,
    // after which an object can read differently: the walks compared below
    // all see the rebuilt one.
    findSignatureFields(xref, catalog);
    catalog = xref->fetch(xref->getRoot());
    const std::vector<SignatureField> fields = findSignatureFields(xref, catalog);
    const int count = countFields(xref, catalog);
    FUZZ_CHECK(count >= 0 && static_cast<std::size_t>(count) >= fields.size());
    for (const auto& field : fields) {
        const auto named = findField(xref, catalog, field.name);
        FUZZ_CHECK(named.has_value());  // the same walk finds every field it lists
        const auto& r = field.byteRange;
        if (!byterange::rangeFits(r, data, static_cast<long long>(size), field.contents.size())) continue;
        // What the verifier hands the plug-in: the file without the hole.
        std::vector<unsigned char> covered(data, data + r[1]);
        covered.insert(covered.end(), data + r[2], data + r[2] + r[3]);
        FUZZ_CHECK(covered.size() == static_cast<std::size_t>(r[1] + r[3]));
    }
    findField(xref, catalog, "Signature1");
    return 0;
}
