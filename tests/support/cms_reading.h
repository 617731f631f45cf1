// What a detached CMS signature carries, read for checks by a peer of our
// own choosing: unsigned attributes of the first signer and the DER inside.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<unsigned char>;

// One unsigned attribute's single value (DER) of the first signer; empty
// when the signature or the attribute is not there.
Bytes unsignedValue(const Bytes& signature, const char* oid);

// The first signer's signature value (the content of its OCTET STRING).
Bytes signatureValue(const Bytes& signature);

// DER elements side by side inside one content.
struct Tlv {
    unsigned char tag = 0;
    Bytes content;
    Bytes whole;
};
std::vector<Tlv> children(const Bytes& content);
// The content of the first element of DER.
Bytes contentOf(const Bytes& element);

// Each BasicOCSPResponse (DER) of the RevocationValues attribute's ocspVals.
std::vector<Bytes> ocspValues(const Bytes& signature);

// A BasicOCSPResponse as a successful OCSPResponse, for openssl ocsp -respin.
Bytes asOcspResponse(const Bytes& basic);

}  // namespace testsupport
