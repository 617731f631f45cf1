/*
 * Works out where a PDF signature goes and then writes it with Poppler objects. The
 * SignatureFieldPlan constructor must run first: it picks an existing unsigned signature field
 * that has a widget and reads its page and rectangle, or it picks a name and place for a new
 * field. apply then adds a signature value dictionary with placeholder ByteRange and Contents and
 * an appearance stream. It puts these into the existing field and widget, or builds a new widget
 * field, appends it to the page's Annots and registers it in the AcroForm. All changes go through
 * the document's XRef as modified or added objects.
 */
#include "sign_field.h"

#include <Array.h>
#include <Dict.h>
#include <Page.h>
#include <UTF.h>
#include <goo/gmem.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <sstream>

#include "byte_range.h"
#include "host_program.h"

namespace {

// Escapes the four characters that could open a tag or end a double-quoted attribute, so
// certificate text can go into the SVG template.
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

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // scanned again: "{x}" replaced with "{x}{x}" is done once and the loop ends.
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

// A PDF text string: ASCII as it is, anything else as UTF-16BE with its mark.
GooString* textString(const std::string& utf8)
{
    // Only printable ASCII 0x20–0x7E stays as a byte string; a tab, a newline or any byte of 0x80
    // or above sends the whole text to UTF-16BE.
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (ascii) return new GooString(utf8);
    return utf8ToUtf16WithBom(utf8).release();
}

Ref addStream(XRef* xref, Dict* dict, const std::string& data)
{
    // At least one byte is allocated, so an empty appearance content still gets a real buffer to
    // copy into and hand over.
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

Ref addValue(XRef* xref, const SignatureDetails& details)
{
    auto* value = new Dict(xref);
    value->add("Type", Object(objName, "Sig"));
    value->add("Filter", Object(objName, "Adobe.PPKLite"));
    value->add("SubFilter", Object(objName, "ETSI.CAdES.detached"));
    value->add("M", Object(new GooString(details.date)));
    if (!details.reason.empty()) value->add("Reason", Object(textString(details.reason)));
    if (!details.location.empty()) value->add("Location", Object(textString(details.location)));
    if (!details.contact.empty()) value->add("ContactInfo", Object(textString(details.contact)));
    auto* range = new Array(xref);
    range->add(Object(0));
    // ByteRange starts at offset 0, followed by each kMarkers string converted with atoi, so the
    // array has one entry more than there are markers.
    for (const char* marker : byterange::kMarkers) range->add(Object(std::atoi(marker)));
    value->add("ByteRange", Object(range));
    // holeBytes zero bytes form the hex string, which a PDF writer emits as two hex digits per
    // byte; this reserves the room the signature later fills.
    value->add("Contents",
               Object(objHexString, new GooString(std::string(static_cast<std::size_t>(details.holeBytes), '\0'))));
    return xref->addIndirectObject(Object(value));
}

// The appearance of the widget: the stamp form stretched over the rectangle.
Ref addAppearance(XRef* xref, const FieldPlace& place, Ref stampForm)
{
    auto* dict = new Dict(xref);
    dict->add("Type", Object(objName, "XObject"));
    dict->add("Subtype", Object(objName, "Form"));
    dict->add("BBox", numberArray(xref, {0, 0, place.width, place.height}));
    std::string content;
    // With Ref::INVALID the stream has a BBox but empty content and no resources, so the widget
    // paints nothing.
    if (stampForm != Ref::INVALID()) {
        auto* xobjects = new Dict(xref);
        xobjects->add("Stamp", Object(stampForm));
        auto* resources = new Dict(xref);
        resources->add("XObject", Object(xobjects));
        dict->add("Resources", Object(resources));
        std::ostringstream paint;
        // The cm matrix scales the form's space by width and height. For example, a 200×50 box
        // gives "q 200 0 0 50 0 0 cm /Stamp Do Q", which puts the form's point (1,1) at the box's
        // top-right corner.
        paint << "q " << place.width << " 0 0 " << place.height << " 0 0 cm /Stamp Do Q\n";
        content = paint.str();
    }
    return addStream(xref, dict, content);
}

// An array held directly or through a reference, with a way to store it back.
void appendToArrayEntry(XRef* xref, Dict* owner, Object& ownerObject, Ref ownerRef, const char* key, Ref value)
{
    const Object& entry = owner->lookupNF(key);
    // A referenced array is changed in place and only that object is marked modified, so the owner
    // keeps its reference untouched.
    if (entry.isRef()) {
        Object array = xref->fetch(entry.getRef());
        if (array.isArray()) {
            array.arrayAdd(Object(value));
            xref->setModifiedObject(&array, entry.getRef());
            return;
        }
    }
    // A direct array, a missing entry or a reference to something other than an array becomes a
    // new direct array holding the old items (references kept as they are) plus the value. The
    // owner is then stored again, which is why ownerObject and ownerRef must be the object holding
    // owner.
    auto* array = new Array(xref);
    if (entry.isArray())
        for (int i = 0; i < entry.arrayGetLength(); ++i) array->add(entry.arrayGetNF(i).copy());
    array->add(Object(value));
    owner->set(key, Object(array));
    xref->setModifiedObject(&ownerObject, ownerRef);
}

// Marks the form as holding signatures and, for a new field, adds it to the
// form's fields.
void updateForm(PDFDoc& doc, Ref newField)
{
    XRef* xref = doc.getXRef();
    const Ref rootRef = xref->getRoot();
    Object catalog = xref->fetch(rootRef);
    // Nothing is changed when the catalog is unreadable; the caller gets a FieldError instead.
    if (!catalog.isDict()) throw FieldError(tr("the document's catalog cannot be read; repair the file and sign again"));
    const Object& formEntry = catalog.getDict()->lookupNF("AcroForm");
    if (formEntry.isRef()) {
        Object form = xref->fetch(formEntry.getRef());
        if (form.isDict()) {
            // SigFlags 3 sets both flags the PDF standard defines: SignaturesExist and AppendOnly.
            form.dictSet("SigFlags", Object(3));
            // Callers pass Ref::INVALID when only the flags must change, leaving Fields as it is.
            if (newField != Ref::INVALID())
                appendToArrayEntry(xref, form.getDict(), form, formEntry.getRef(), "Fields", newField);
            xref->setModifiedObject(&form, formEntry.getRef());
            return;
        }
    }
    // A direct AcroForm is copied and a missing one (or a reference to a non-dictionary) starts
    // empty. The result is stored directly in the catalog, and the catalog is marked modified.
    Dict* form = formEntry.isDict() ? formEntry.getDict()->copy(xref) : new Dict(xref);
    Object formObject(form);
    form->set("SigFlags", Object(3));
    auto* fields = new Array(xref);
    // lookup resolves a referenced Fields array; its items are copied into a new direct array that
    // replaces that reference.
    Object oldFields = form->lookup("Fields");
    for (int i = 0; oldFields.isArray() && i < oldFields.arrayGetLength(); ++i)
        fields->add(oldFields.arrayGetNF(i).copy());
    if (newField != Ref::INVALID()) fields->add(Object(newField));
    form->set("Fields", Object(fields));
    catalog.dictSet("AcroForm", std::move(formObject));
    xref->setModifiedObject(&catalog, rootRef);
}

// The page that shows a widget: its /P entry, else the page whose
// annotations list it; 0 when none does.
int pageOfWidget(PDFDoc& doc, const Object& widget, Ref widgetRef)
{
    const Object& pageEntry = widget.dictLookupNF("P");
    if (pageEntry.isRef()) {
        // findPage gives 0 when the reference is no page of the document, and the scan below then
        // takes over.
        const int page = doc.findPage(pageEntry.getRef());
        if (page > 0) return page;
    }
    // The fallback walks every page's Annots, so its cost grows with page count and annotation
    // count. Only indirect entries can match widgetRef.
    for (int page = 1; page <= doc.getNumPages(); ++page) {
        if (!doc.getPage(page)) continue;  // a page Poppler cannot load lists nothing
        Object pageObject = doc.getXRef()->fetch(doc.getPage(page)->getRef());
        Object annots = pageObject.dictLookup("Annots");
        for (int i = 0; annots.isArray() && i < annots.arrayGetLength(); ++i) {
            const Object& entry = annots.arrayGetNF(i);
            if (entry.isRef() && entry.getRef() == widgetRef) return page;
        }
    }
    return 0;
}

FieldPlace placeOfWidget(PDFDoc& doc, Ref widgetRef)
{
    FieldPlace place;
    Object widget = doc.getXRef()->fetch(widgetRef);
    if (!widget.isDict()) {  // a kid that is no widget shows nothing anywhere
        place.page = 0;
        return place;
    }
    place.page = pageOfWidget(doc, widget, widgetRef);
    Object rect = widget.dictLookup("Rect");
    // The corners are normalized, and non-numeric entries count as 0. For example, [300 100 100
    // 150] gives x 100, y 100, width 200, height 50. Without a four-item Rect the size stays 0,
    // which makes the place invisible.
    if (rect.isArray() && rect.arrayGetLength() == 4) {
        double v[4] = {};
        for (int i = 0; i < 4; ++i) {
            Object n = rect.arrayGet(i);
            v[i] = n.isNum() ? n.getNum() : 0;
        }
        place.x = std::min(v[0], v[2]);
        place.y = std::min(v[1], v[3]);
        place.width = std::abs(v[2] - v[0]);
        place.height = std::abs(v[3] - v[1]);
    }
    return place;
}

}  // namespace

SignatureFieldPlan::SignatureFieldPlan(PDFDoc& doc, const std::string& name, const std::optional<StampPlace>& stamp)
    : doc_(doc), name_(name)
{
    XRef* xref = doc.getXRef();
    Object catalog = xref->fetch(xref->getRoot());
    // The checks run in order: not a signature field, already signed, lacking a field or widget
    // reference, then a --stamp given for a field that already has its place.
    if (!name.empty()) {
        existing_ = findField(xref, catalog, name);
        if (existing_ && !existing_->isSignature)
            throw FieldError(format(tr("the field \"%s\" is not a signature field; name another field"), name.c_str()));
        if (existing_ && existing_->isSigned)
            throw FieldError(format(tr("the field \"%s\" is already signed; name another field"), name.c_str()));
        if (existing_ && (existing_->field == Ref::INVALID() || existing_->widget == Ref::INVALID()))
            throw FieldError(format(tr("the field \"%s\" has no widget that could show the signature"), name.c_str()));
        if (existing_ && stamp)
            throw FieldError(format(tr("the field \"%s\" already has its place on the page; leave out --stamp"),
                                    name.c_str()));
    }
    // An existing field takes its page and rectangle from its widget; a page of 0 means no page
    // shows it.
    if (existing_) {
        place_ = placeOfWidget(doc, existing_->widget);
        if (place_.page == 0)
            throw FieldError(format(tr("the field \"%s\" is on no page of the document"), name.c_str()));
        return;
    }
    if (name_.empty()) {
        // Numbering starts after the current field count and skips taken names. For example, with
        // 2 fields, one of them already named "Signature3", the first free name is "Signature4".
        for (int n = countFields(xref, catalog) + 1; name_.empty(); ++n) {
            const std::string candidate = "Signature" + std::to_string(n);
            if (!findField(xref, catalog, candidate)) name_ = candidate;
        }
    }
    if (stamp) {
        // Only the upper page bound is checked here; parseStamp already rejects pages below 1.
        if (stamp->page > doc.getNumPages())
            throw FieldError(format(tr("--stamp names page %d, the document has %d"), stamp->page, doc.getNumPages()));
        place_ = {stamp->page, stamp->x, stamp->y, stamp->width, stamp->height};
    }
    // Without --stamp, place_ keeps its default of page 1 with zero size, an invisible field. This
    // check also fails for a document whose page 1 cannot be loaded.
    if (!doc.getPage(place_.page))
        throw FieldError(format(tr("page %d of the document cannot be read; repair the file and sign again"), place_.page));
}

void SignatureFieldPlan::apply(const SignatureDetails& details, Ref stampForm)
{
    XRef* xref = doc_.getXRef();
    const Ref value = addValue(xref, details);
    const Ref appearance = addAppearance(xref, place_, stampForm);
    auto* appearances = new Dict(xref);
    appearances->add("N", Object(appearance));

    if (existing_) {
        Object field = xref->fetch(existing_->field);
        if (!field.isDict())
            throw FieldError(format(tr("the field \"%s\" cannot be read; repair the file and sign again"), name_.c_str()));
        field.dictSet("V", Object(value));
        // When field and widget are one object, it receives both V and AP in a single write;
        // otherwise V goes on the field and AP on the widget.
        if (existing_->widget == existing_->field) {
            field.dictSet("AP", Object(appearances));
            xref->setModifiedObject(&field, existing_->field);
        } else {
            xref->setModifiedObject(&field, existing_->field);
            Object widget = xref->fetch(existing_->widget);
            if (!widget.isDict())
                throw FieldError(format(tr("the field \"%s\" cannot be read; repair the file and sign again"), name_.c_str()));
            widget.dictSet("AP", Object(appearances));
            xref->setModifiedObject(&widget, existing_->widget);
        }
        // The existing field is already in place, so the form only gets its SigFlags.
        updateForm(doc_, Ref::INVALID());
        return;
    }

    const Ref pageRef = doc_.getPage(place_.page)->getRef();
    auto* field = new Dict(xref);
    field->add("Type", Object(objName, "Annot"));
    field->add("Subtype", Object(objName, "Widget"));
    field->add("FT", Object(objName, "Sig"));
    field->add("T", Object(textString(name_)));
    // 132 is 4 + 128, the Print and Locked annotation flag bits.
    field->add("F", Object(132));  // print, locked
    // For an invisible place this is [x y x y], a rectangle of zero area.
    field->add("Rect", numberArray(xref, {place_.x, place_.y, place_.x + place_.width, place_.y + place_.height}));
    field->add("P", Object(pageRef));
    field->add("V", Object(value));
    field->add("AP", Object(appearances));
    const Ref fieldRef = xref->addIndirectObject(Object(field));

    Object pageObject = xref->fetch(pageRef);
    if (!pageObject.isDict())
        throw FieldError(format(tr("page %d of the document cannot be read; repair the file and sign again"), place_.page));
    // The new field must be both in the page's Annots, to be shown, and in the form's Fields, to
    // be a form field.
    appendToArrayEntry(xref, pageObject.getDict(), pageObject, pageRef, "Annots", fieldRef);
    updateForm(doc_, fieldRef);
}

std::string fillStamp(std::string svg, const pdfhost::X509CertificateInfo& certificate)
{
    const auto& subject = certificate.getSubjectInfo();
    // Owner reads "surname given-name" when both exist, whichever one exists alone otherwise, and
    // the common name when both are empty.
    std::string owner = subject.surname;
    if (!subject.givenName.empty()) owner += (owner.empty() ? "" : " ") + subject.givenName;
    if (owner.empty()) owner = subject.commonName;
    replaceAll(svg, "{serialnumber}", xmlEscape(certificate.getSerialNumber().toStr()));
    replaceAll(svg, "{subject/fullname}", xmlEscape(owner));
    replaceAll(svg, "{since}", dayText(certificate.getValidity().notBefore));
    replaceAll(svg, "{until}", dayText(certificate.getValidity().notAfter));
    return svg;
}

std::string dayText(time_t value)
{
    // Descriptions hold the certificate's UTC calendar time as local time.
    std::tm tm {};
    // "?" is returned when localtime_r fails; 16 bytes hold the 10 characters of a four-digit-year
    // date.
    char text[16] = "?";
    if (localtime_r(&value, &tm)) std::strftime(text, sizeof text, "%d.%m.%Y", &tm);
    return text;
}

std::string pdfDateNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    // UTC time is taken, so the fixed "+00'00'" offset matches. The 32-byte buffer holds the 23
    // characters written.
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "D:%Y%m%d%H%M%S+00'00'", &tm);
    return text;
}
