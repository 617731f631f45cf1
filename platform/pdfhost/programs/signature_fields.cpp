#include "signature_fields.h"

#include <Array.h>
#include <Dict.h>
#include <Object.h>

namespace {

constexpr int kMaxFieldDepth = 32;

template <class Visit>
void walkFields(XRef* xref, const Object& fields, const std::string& prefix, int depth, Visit&& visit)
{
    if (!fields.isArray() || depth > kMaxFieldDepth) return;
    for (int i = 0; i < fields.arrayGetLength(); ++i) {
        const Object& entry = fields.arrayGetNF(i);
        const Ref ref = entry.isRef() ? entry.getRef() : Ref::INVALID();
        Object field = fields.arrayGet(i);
        if (!field.isDict()) continue;
        Object partial = field.dictLookup("T");
        const std::string name = prefix + (partial.isString() ? partial.getString()->toStr() : std::string());
        Object kids = field.dictLookup("Kids");
        if (kids.isArray() && kids.arrayGetLength() > 0 && kids.arrayGet(0).dictLookup("T").isString()) {
            walkFields(xref, kids, name + ".", depth + 1, visit);
            continue;
        }
        visit(field, name, ref);
    }
}

}  // namespace

std::vector<SignatureField> findSignatureFields(XRef* xref, const Object& catalog)
{
    std::vector<SignatureField> result;
    Object form = catalog.dictLookup("AcroForm");
    if (!form.isDict()) return result;
    walkFields(xref, form.dictLookup("Fields"), "", 0, [&](Object& field, const std::string& name, Ref) {
        if (!field.dictLookup("FT").isName("Sig")) return;
        Object value = field.dictLookup("V");
        if (!value.isDict()) return;
        SignatureField signature;
        signature.name = name;
        Object range = value.dictLookup("ByteRange");
        for (int i = 0; range.isArray() && i < range.arrayGetLength(); ++i) {
            Object number = range.arrayGet(i);
            signature.byteRange.push_back(number.isInt64() ? number.getInt64() : number.isInt() ? number.getInt() : -1);
        }
        Object contents = value.dictLookup("Contents");
        if (contents.isString()) signature.contents = contents.getString()->toStr();
        if (contents.isHexString()) signature.contents = contents.getHexString()->toStr();
        result.push_back(std::move(signature));
    });
    return result;
}

int countFields(XRef* xref, const Object& catalog)
{
    int count = 0;
    Object form = catalog.dictLookup("AcroForm");
    if (form.isDict()) walkFields(xref, form.dictLookup("Fields"), "", 0, [&](Object&, const std::string&, Ref) { ++count; });
    return count;
}

std::optional<NamedField> findField(XRef* xref, const Object& catalog, const std::string& name)
{
    std::optional<NamedField> found;
    Object form = catalog.dictLookup("AcroForm");
    if (!form.isDict()) return found;
    walkFields(xref, form.dictLookup("Fields"), "", 0, [&](Object& field, const std::string& fieldName, Ref ref) {
        if (found || fieldName != name) return;
        NamedField named;
        named.field = ref;
        named.isSignature = field.dictLookup("FT").isName("Sig");
        named.isSigned = !field.dictLookup("V").isNull();
        if (field.dictLookup("Subtype").isName("Widget")) {
            named.widget = ref;
        } else {
            Object kids = field.dictLookup("Kids");
            if (kids.isArray() && kids.arrayGetLength() > 0 && kids.arrayGetNF(0).isRef())
                named.widget = kids.arrayGetNF(0).getRef();
        }
        found = named;
    });
    return found;
}
