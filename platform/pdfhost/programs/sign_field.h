// The signature field pdfhost-sign adds to a document (or fills, when the
// document already has an empty one), its value dictionary and appearance.
#pragma once

#include "vexilcsp/plugin.h"

#include <PDFDoc.h>

#include <optional>
#include <string>

#include "sign_options.h"
#include "signature_fields.h"

// A failure to prepare the field, with the reason in words.
class FieldError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What goes into the signature dictionary besides the signature itself.
struct SignatureDetails {
    long long holeBytes = 0;
    std::string reason;
    std::string location;
    std::string contact;
    std::string date;  // "D:YYYYMMDDHHmmSS+00'00'"
};

// Where the signature shows: the page and the widget's rectangle (zero
// width and height: invisible).
struct FieldPlace {
    int page = 1;
    double x = 0, y = 0, width = 0, height = 0;
    bool visible() const { return width > 0 && height > 0; }
};

// The field the signature goes into: an existing empty signature field named
// `name`, else a new one (named `name`, or the first free "SignatureN").
// Throws FieldError when `name` names a field that cannot take it.
class SignatureFieldPlan {
public:
    SignatureFieldPlan(PDFDoc& doc, const std::string& name, const std::optional<StampPlace>& stamp);
    const FieldPlace& place() const { return place_; }
    const std::string& name() const { return name_; }
    bool existing() const { return existing_.has_value(); }

    // Adds the value with its placeholders and the appearance (the stamp form
    // stretched over the rectangle, or nothing), then the field itself.
    void apply(const SignatureDetails& details, Ref stampForm);

private:
    PDFDoc& doc_;
    std::string name_;
    std::optional<NamedField> existing_;
    FieldPlace place_;
};

// The default stamp's template with the certificate's serial number, owner and validity.
std::string fillStamp(std::string svg, const pdfhost::X509CertificateInfo& certificate);

// "dd.mm.yyyy" of a certificate time, as the stamp shows it.
std::string dayText(time_t value);

// A PDF date of now in UTC.
std::string pdfDateNow();
