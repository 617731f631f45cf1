// Signature fields of a PDF as the host's sign and verify programs see them.
#pragma once

#include <XRef.h>

#include <optional>
#include <string>
#include <vector>

struct SignatureField {
    std::string name;
    std::vector<long long> byteRange;  // as written in the file
    std::string contents;              // the bytes of /Contents
};

// Every field whose type is /Sig and that has a signature value, depth first.
std::vector<SignatureField> findSignatureFields(XRef* xref, const Object& catalog);

// The number of terminal fields of the form (for a fresh field name).
int countFields(XRef* xref, const Object& catalog);

// A terminal field of the form found by its full name.
struct NamedField {
    Ref field = Ref::INVALID();   // invalid when the field is a direct object
    Ref widget = Ref::INVALID();  // the field itself or its first widget
    bool isSignature = false;
    bool isSigned = false;  // has a value
};
std::optional<NamedField> findField(XRef* xref, const Object& catalog, const std::string& name);
