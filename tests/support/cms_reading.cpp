/*
 * Parses a DER CMS signature with OpenSSL and pulls out parts of its first signer: one unsigned
 * attribute's value, the raw signature bytes, and the BasicOCSPResponses inside a RevocationValues
 * attribute. children and contentOf walk raw DER one level at a time, and ocspValues chains them
 * over the output of unsignedValue. Every entry point returns an empty result instead of failing.
 * Each one clears OpenSSL's error queue before returning, so a malformed input leaves no stale
 * errors for later OpenSSL calls.
 */
#include "cms_reading.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/ocsp.h>

#include "cades/cades_oids.h"
#include "cryptoapi/openssl_support.h"
#include "vexilcsp/deleter.h"

namespace testsupport {

namespace {

using CmsHandle = Owned<CMS_ContentInfo, CMS_ContentInfo_free>;

// A null handle when the bytes are not a CMS ContentInfo; d2i advances a local copy of the
// pointer, so the vector itself is left as it is.
CmsHandle parse(const Bytes& signature)
{
    const unsigned char* p = signature.data();
    return CmsHandle(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(signature.size())));
}

CMS_SignerInfo* firstSigner(CMS_ContentInfo* cms)
{
    // A null cms and a signer list with no entries both give nullptr, which every caller turns
    // into an empty result.
    STACK_OF(CMS_SignerInfo)* signers = cms ? CMS_get0_SignerInfos(cms) : nullptr;
    return signers && sk_CMS_SignerInfo_num(signers) > 0 ? sk_CMS_SignerInfo_value(signers, 0) : nullptr;
}

}  // namespace

Bytes unsignedValue(const Bytes& signature, const char* oid)
{
    CmsHandle cms = parse(signature);
    CMS_SignerInfo* signer = firstSigner(cms.get());
    Owned<ASN1_OBJECT, ASN1_OBJECT_free> object(OBJ_txt2obj(oid, 1));
    // Lastpos -1 searches from the first attribute, so only the first attribute with this OID is
    // read; X509_ATTRIBUTE_get0_type with index 0 then takes only its first value.
    const int index = signer ? CMS_unsigned_get_attr_by_OBJ(signer, object.get(), -1) : -1;
    ASN1_TYPE* value = index < 0 ? nullptr : X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(signer, index), 0);
    Bytes der = value ? toDer(value, i2d_ASN1_TYPE) : Bytes();
    ERR_clear_error();
    return der;
}

Bytes signatureValue(const Bytes& signature)
{
    CmsHandle cms = parse(signature);
    CMS_SignerInfo* signer = firstSigner(cms.get());
    const ASN1_OCTET_STRING* value = signer ? CMS_SignerInfo_get0_signature(signer) : nullptr;
    ERR_clear_error();
    return value ? Bytes(value->data, value->data + value->length) : Bytes();
}

std::vector<Tlv> children(const Bytes& content)
{
    std::vector<Tlv> out;
    const unsigned char* p = content.data();
    const unsigned char* end = p + content.size();
    while (p < end) {
        const unsigned char* start = p;
        long length = 0;
        int tag = 0, xclass = 0;
        // Bit 0x80 of the return marks a parse error or a length that runs past end; the walk then
        // stops and keeps the elements read so far. tag keeps only the first identifier octet,
        // e.g. 0xA1 for a constructed [1].
        if (ASN1_get_object(&p, &length, &tag, &xclass, end - p) & 0x80) break;
        out.push_back({*start, Bytes(p, p + length), Bytes(start, p + length)});
        p += length;
    }
    ERR_clear_error();
    return out;
}

Bytes contentOf(const Bytes& element)
{
    const auto parts = children(element);
    return parts.empty() ? Bytes() : parts[0].content;
}

std::vector<Bytes> ocspValues(const Bytes& signature)
{
    // RevocationValues ::= SEQUENCE { crlVals [0] ..., ocspVals [1] SEQUENCE OF BasicOCSPResponse, ... }
    std::vector<Bytes> basics;
    // Trace: the attribute value is the RevocationValues SEQUENCE; contentOf strips it to its
    // fields; the field tagged 0xA1 holds one SEQUENCE OF, whose content is split into whole
    // BasicOCSPResponse encodings. crlVals ([0]) is skipped.
    for (const auto& field : children(contentOf(unsignedValue(signature, cades::kRevocationValuesOid))))
        if (field.tag == 0xA1)
            for (const auto& basic : children(contentOf(field.content))) basics.push_back(basic.whole);
    return basics;
}

Bytes asOcspResponse(const Bytes& basic)
{
    const unsigned char* p = basic.data();
    Owned<OCSP_BASICRESP, OCSP_BASICRESP_free> parsed(d2i_OCSP_BASICRESP(nullptr, &p, static_cast<long>(basic.size())));
    // OCSP_response_create wraps the parsed basic response with a successful status, the form that
    // openssl ocsp -respin reads; a bad encoding gives an empty result.
    Owned<OCSP_RESPONSE, OCSP_RESPONSE_free> response(
        parsed ? OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, parsed.get()) : nullptr);
    ERR_clear_error();
    return response ? toDer(response.get(), i2d_OCSP_RESPONSE) : Bytes();
}

}  // namespace testsupport
