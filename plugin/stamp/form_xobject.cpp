// The rendered page copied into the target document as a Form XObject, with
// every object its resources depend on.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "stamp/stamp.h"
#include "vexilcsp/deleter.h"

#include <Page.h>

namespace {

// Objects reached through references on the way down from the current
// entry: meeting one again is a cycle, which would never end.
using CopyPath = std::vector<Ref>;

// Deeper than any renderer nests its objects.
constexpr std::size_t kMaxDepth = 64;

// Direct objects come with Ref::INVALID() and never count as a cycle; only an indirect object
// already on the path does.
bool entersCycle(const CopyPath& path, Ref ref)
{
    return ref != Ref::INVALID() && std::find(path.begin(), path.end(), ref) != path.end();
}

// Pushes a reference onto the path for as long as one entry is being copied, and the destructor
// pops it again, also on early exits. The path therefore holds exactly the references above the
// current entry. Invalid refs are not pushed, so direct objects add no depth toward kMaxDepth.
struct PathStep {
    PathStep(CopyPath& path, Ref ref) : path(path), pushed(ref != Ref::INVALID())
    {
        if (pushed) path.push_back(ref);
    }
    ~PathStep()
    {
        if (pushed) path.pop_back();
    }
    CopyPath& path;
    bool pushed;
};

Ref copyStream(Object stream, XRef* xref, CopyPath& path);
Dict* copyDictOnPath(const Dict* source, XRef* xref, CopyPath& path);
void copyEntries(const Dict* source, Dict* destination, CopyPath& path);
Array* copyArrayOnPath(const Array* source, XRef* xref, CopyPath& path);

// Copies a stream into xref as a new indirect object: the undecoded bytes plus a copy of its
// dictionary, whose filter entries come along so the bytes still decode. Returns an invalid
// reference if the input is no stream or the dictionary copy fails.
Ref copyStream(Object stream, XRef* xref, CopyPath& path)
{
    if (!stream.isStream() || !xref || !stream.streamGetDict()) return Ref::INVALID();
    Dict* sourceDict = stream.streamGetDict();
    Stream* raw = stream.getStream()->getUndecodedStream();
    const Object lengthObject = sourceDict->lookup("Length");
    // A missing, non-integer or non-positive Length reads nothing, and the new stream is empty.
    const int length = lengthObject.isInt() && lengthObject.getInt() > 0 ? lengthObject.getInt() : 0;
    // Poppler takes the block from malloc when the object is added.
    Owned<char, std::free> data;
    int read = 0;
    if (length > 0) {
        data.reset(static_cast<char*>(std::malloc(static_cast<std::size_t>(length))));
        if (!data) {
            std::fputs("Out of memory\n", stderr);
            std::abort();
        }
        // Rewinds first so the bytes are read from the start of the encoded data; read can come
        // back below length when the stream ends early.
        raw->reset();
        read = raw->doGetChars(length, reinterpret_cast<unsigned char*>(data.get()));
    }
    Dict* dict = copyDictOnPath(sourceDict, xref, path);
    if (!dict) {
        std::fputs("Failed to copy the stream object.\n", stderr);
        return Ref::INVALID();
    }
    // A stream shorter than its Length keeps only the bytes it has.
    return xref->addStreamObject(dict, data.release(), read);
}

Dict* copyDictOnPath(const Dict* source, XRef* xref, CopyPath& path)
{
    if (!source || !xref) return nullptr;
    auto* copy = new Dict(xref);
    copyEntries(source, copy, path);
    return copy;
}

// Copies each entry except Length into destination, whose xref receives any new objects. An entry
// that would close a cycle or go past kMaxDepth references is skipped with a message, and the
// remaining entries are still copied.
void copyEntries(const Dict* source, Dict* destination, CopyPath& path)
{
    if (!source || !destination) return;
    XRef* xref = destination->getXRef();
    for (int i = 0; i < source->getLength(); ++i) {
        const char* key = source->getKey(i);
        // Every new stream gets its Length from the target.
        if (std::string_view(key) == "Length") continue;
        Ref ref = Ref::INVALID();
        // Resolves the value and reports through ref the reference it was reached by, or leaves
        // INVALID for a direct value.
        Object value = source->getVal(i, &ref);
        if (entersCycle(path, ref) || path.size() >= kMaxDepth) {
            std::fprintf(stderr, "Failed to copy property %s (reference cycle).\n", key);
            continue;
        }
        PathStep step(path, ref);
        if (isSimpleObject(value)) {
            destination->set(key, std::move(value));
        } else if (value.isStream()) {
            const Ref copied = copyStream(std::move(value), xref, path);
            if (copied == Ref::INVALID()) std::fprintf(stderr, "Failed to copy property %s (stream object).\n", key);
            else destination->set(key, Object(copied));
        } else if (value.isDict()) {
            Dict* copied = copyDictOnPath(value.getDict(), xref, path);
            // A dictionary that was direct stays direct, and one reached by reference becomes a
            // new indirect object in the target, so the copy keeps the source's mix of direct and
            // indirect objects.
            if (ref == Ref::INVALID()) {
                destination->set(key, Object(copied));
            } else {
                const Ref added = xref->addIndirectObject(Object(copied));
                destination->set(key, Object(added));
            }
        } else if (value.isArray()) {
            // Arrays are always embedded directly, even when the source reached them through a
            // reference.
            destination->set(key, Object(copyArrayOnPath(value.getArray(), xref, path)));
        } else {
            std::fprintf(stderr, "Failed to copy property %s.\n", key);
        }
    }
}

// Mirrors copyEntries element by element with the same cycle and depth checks. A skipped element
// is left out, so the elements after it move down one index in the copy.
Array* copyArrayOnPath(const Array* source, XRef* xref, CopyPath& path)
{
    if (!source || !xref) return nullptr;
    auto* copy = new Array(xref);
    for (int i = 0; i < source->getLength(); ++i) {
        Ref ref = Ref::INVALID();
        Object element = source->get(i, &ref, 0);
        if (entersCycle(path, ref) || path.size() >= kMaxDepth) {
            std::fprintf(stderr, "Failed to copy array element #%d (reference cycle).\n", i);
            continue;
        }
        PathStep step(path, ref);
        if (isSimpleObject(element)) {
            copy->add(element.deepCopy());
        } else if (element.isStream()) {
            const Ref copied = copyStream(std::move(element), xref, path);
            if (copied == Ref::INVALID()) std::fprintf(stderr, "Failed to copy array element #%d (stream object).\n", i);
            else copy->add(Object(copied));
        } else if (element.isDict()) {
            Dict* copied = copyDictOnPath(element.getDict(), xref, path);
            if (ref == Ref::INVALID()) copy->add(Object(copied));
            else copy->add(Object(xref->addIndirectObject(Object(copied))));
        } else if (element.isArray()) {
            copy->add(Object(copyArrayOnPath(element.getArray(), xref, path)));
        } else {
            std::fprintf(stderr, "Failed to copy array element #%d.\n", i);
        }
    }
    return copy;
}

}  // namespace

// The value kinds that hold no references and so are copied without walking any further.
bool isSimpleObject(const Object& object)
{
    return object.isInt() || object.isReal() || object.isInt64() || object.isName() || object.isBool() ||
           object.isString();
}

// Each public entry point starts with a fresh, empty path, so every call walks the source from its
// top.
Ref copyStreamObject(Object stream, XRef* xref)
{
    CopyPath path;
    return copyStream(std::move(stream), xref, path);
}

Dict* copyDict(const Dict* source, XRef* xref)
{
    CopyPath path;
    return copyDictOnPath(source, xref, path);
}

void copyDictEntries(const Dict* source, Dict* destination)
{
    CopyPath path;
    copyEntries(source, destination, path);
}

Array* copyArray(const Array* source, XRef* xref)
{
    CopyPath path;
    return copyArrayOnPath(source, xref, path);
}

// Builds the form from page 1 of the rendered PDF. The page's content stream is copied into xref
// and given the Form XObject keys, a BBox of the pixel size and a Matrix that scales it to the
// unit square. Last, it receives a copy of the page resources.
Ref createFormXObject(const RenderedSvg& rendered, XRef* xref)
{
    if (!rendered.doc || !xref) return Ref::INVALID();
    // The sizes divide the Matrix below.
    if (rendered.width <= 0 || rendered.height <= 0) {
        std::fputs("SVG image has no size.\n", stderr);
        return Ref::INVALID();
    }
    Page* page = rendered.doc->getPage(1);
    if (!page) {
        std::fputs("SVG object is not a stream.\n", stderr);
        return Ref::INVALID();
    }
    Object contents = page->getContents();
    if (!contents.isStream()) {
        std::fputs("SVG object is not a stream.\n", stderr);
        return Ref::INVALID();
    }
    const Ref ref = copyStreamObject(std::move(contents), xref);
    if (ref == Ref::INVALID()) return ref;

    // The dictionary the target keeps: changing it changes the stored form.
    Object form = xref->fetch(ref);
    Dict* dict = form.streamGetDict();
    dict->add("Type", Object(objName, "XObject"));
    dict->add("Subtype", Object(objName, "Form"));
    dict->add("FormType", Object(1));
    auto* bbox = new Array(xref);
    // The BBox is the whole-pixel size, e.g. [0 0 300 150] for a 300 by 150 picture.
    for (int value : {0, 0, static_cast<int>(rendered.width), static_cast<int>(rendered.height)}) bbox->add(Object(value));
    dict->add("BBox", Object(bbox));
    // Maps the BBox onto the unit square.
    auto* matrix = new Array(xref);
    // For 300 by 150 this gives [1/300 0 0 1/150 0 0], so the BBox corner (300, 150) lands on (1,
    // 1).
    matrix->add(Object(1.0 / rendered.width));
    matrix->add(Object(0));
    matrix->add(Object(0));
    matrix->add(Object(1.0 / rendered.height));
    matrix->add(Object(0));
    matrix->add(Object(0));
    dict->add("Matrix", Object(matrix));

    // Missing or uncopyable resources still return the form, only without a Resources entry.
    Dict* resources = page->getResourceDict();
    if (!resources) {
        std::fputs("Resources dict not found.\n", stderr);
        return ref;
    }
    Dict* copied = copyDict(resources, xref);
    if (!copied) {
        std::fputs("Failed to copy the resources dict.\n", stderr);
        return ref;
    }
    // The copied resources get a ProcSet of just /PDF, replacing any ProcSet the page had.
    auto* procSet = new Array(xref);
    procSet->add(Object(objName, "PDF"));
    copied->set("ProcSet", Object(procSet));
    dict->add("Resources", Object(copied));
    return ref;
}
