#include "signature_fields.h"

#include <Array.h>
#include <Dict.h>
#include <Object.h>

#include <set>

namespace {

constexpr int kMaxFieldDepth = 32;

// Each field object is walked once: a /Kids array that lists a field again
// (itself, a parent, a sibling) would otherwise multiply the walk.
using Visited = std::set<Ref>;

template <class Visit>
void walkFields(XRef* xref, const Object& fields, const std::string& prefix, int depth, Visited& visited,
                Visit&& visit)
{
    if (!fields.isArray() || depth > kMaxFieldDepth) return;
    for (int i = 0; i < fields.arrayGetLength(); ++i) {
        const Object& entry = fields.arrayGetNF(i);
        const Ref ref = entry.isRef() ? entry.getRef() : Ref::INVALID();
        if (entry.isRef() && !visited.insert(ref).second) continue;
        Object field = fields.arrayGet(i);
        if (!field.isDict()) continue;
        Object partial = field.dictLookup("T");
        const std::string name = prefix + (partial.isString() ? partial.getString()->toStr() : std::string());
        Object kids = field.dictLookup("Kids");
        // Kids that are fields (they have a partial name) make this a
        // non-terminal field; widgets do not. Anything else among the kids
        // (a number, null, a missing object) is no field.
        Object first = kids.isArray() && kids.arrayGetLength() > 0 ? kids.arrayGet(0) : Object(objNull);
        if (first.isDict() && first.dictLookup("T").isString()) {
            walkFields(xref, kids, name + ".", depth + 1, visited, visit);
            continue;
        }
        visit(field, name, ref);
    }
}

template <class Visit>
void walkForm(XRef* xref, const Object& form, Visit&& visit)
{
    Visited visited;
    walkFields(xref, form.dictLookup("Fields"), "", 0, visited, visit);
}

}  // namespace

std::vector<SignatureField> findSignatureFields(XRef* xref, const Object& catalog)
{
    std::vector<SignatureField> result;
    // A damaged file can leave anything at the root once Poppler has rebuilt it.
    Object form = catalog.isDict() ? catalog.dictLookup("AcroForm") : Object(objNull);
    if (!form.isDict()) return result;
    walkForm(xref, form, [&](Object& field, const std::string& name, Ref) {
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
    // A damaged file can leave anything at the root once Poppler has rebuilt it.
    Object form = catalog.isDict() ? catalog.dictLookup("AcroForm") : Object(objNull);
    if (form.isDict()) walkForm(xref, form, [&](Object&, const std::string&, Ref) { ++count; });
    return count;
}

std::optional<NamedField> findField(XRef* xref, const Object& catalog, const std::string& name)
{
    std::optional<NamedField> found;
    // A damaged file can leave anything at the root once Poppler has rebuilt it.
    Object form = catalog.isDict() ? catalog.dictLookup("AcroForm") : Object(objNull);
    if (!form.isDict()) return found;
    walkForm(xref, form, [&](Object& field, const std::string& fieldName, Ref ref) {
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
