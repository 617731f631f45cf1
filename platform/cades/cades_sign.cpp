// CadesSignMessage: CAdES-BES through OpenSSL CMS, then the time-stamp and
// the validation data that CAdES-T and CAdES-X Long Type 1 add.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include "cades/cades.h"
#include "cades_internal.h"
#include "cryptoapi/file_cache.h"
#include "cryptoapi/openssl_support.h"
#include "vexilcsp/deleter.h"

using namespace cades;
using cryptoapi::FileCache;
using cryptoapi::stampOf;

namespace {

using X509Ptr = Owned<X509, X509_free>;

// Wraps the X509 from certificateOf in an owner that frees it; callers treat a null result as a
// certificate that cannot be read.
X509Ptr toX509(PCCERT_CONTEXT context) { return X509Ptr(certificateOf(context)); }

// A private key as read from its PEM file.
struct LoadedKey {
    // The cache entry owns one reference to the key; loadKey hands each caller a reference of its
    // own, so the cached key outlives the keys it gives out.
    Owned<EVP_PKEY, EVP_PKEY_free> key;
};

// Keys by file, as the provider keeps opened key containers.
FileCache<LoadedKey>& keyCache()
{
    // A function-local static, built on the first call and shared by every later call in the
    // process.
    static FileCache<LoadedKey> cache;
    return cache;
}

// The key in a PEM file; kept while the file stays as it is. Null with the
// last error: each failure its own code, as the user acts differently on each.
Owned<EVP_PKEY, EVP_PKEY_free> loadKey(const std::string& path)
{
    // Without a stamp for the path the cache is neither read nor filled, so the file is parsed
    // again on every call.
    const auto stamp = stampOf(path);
    std::shared_ptr<const LoadedKey> loaded = stamp ? keyCache().find(path, *stamp) : nullptr;
    if (!loaded) {
        Owned<BIO, BIO_free> file(BIO_new_file(path.c_str(), "r"));
        if (!file) {
            ERR_clear_error();
            fail(NTE_BAD_KEYSET, "the private key file " + path + " is missing or cannot be opened");
            return nullptr;
        }
        // Built in a shared_ptr so the cache and this call can hold the same entry.
        auto read = std::make_shared<LoadedKey>();
        read->key.reset(PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
        if (!read->key) {
            fail(NTE_BAD_KEY, "the file " + path + " holds no readable PEM private key: " + takeOpenSslErrors());
            return nullptr;
        }
        // Only a stamp that reports settled() is cached; otherwise the next call with this path
        // reads the file again.
        if (stamp && stamp->settled()) keyCache().put(path, *stamp, read);
        loaded = std::move(read);
    }
    // Adds a reference before wrapping, because the returned owner frees one reference when it
    // goes and the cached entry keeps its own; without it the cache would later hold a freed key.
    if (!EVP_PKEY_up_ref(loaded->key.get())) return nullptr;
    return Owned<EVP_PKEY, EVP_PKEY_free>(loaded->key.get());
}

// The private key behind the certificate's key-provider link.
Owned<EVP_PKEY, EVP_PKEY_free> privateKeyOf(PCCERT_CONTEXT certificate, X509* x509)
{
    // The usual two-call pattern: this call only asks for the size of the CRYPT_KEY_PROV_INFO
    // block, the next one fills the buffer.
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        fail(NTE_BAD_KEYSET, "the certificate \"" + commonName(x509) + "\" has no link to a private key");
        return nullptr;
    }
    std::vector<BYTE> buffer(size);
    if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) {
        fail(NTE_BAD_KEYSET, "the link to the private key of \"" + commonName(x509) + "\" cannot be read");
        return nullptr;
    }
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    // The container name is taken as the path of the PEM file that holds the private key.
    const std::string path = wideToUtf8(info->pwszContainerName);
    Owned<EVP_PKEY, EVP_PKEY_free> key = loadKey(path);
    if (!key) return nullptr;
    // Returns 1 only when the private key matches the certificate's public key; the OpenSSL error
    // queue is cleared so the mismatch does not show up in a later takeOpenSslErrors text.
    if (X509_check_private_key(x509, key.get()) != 1) {
        ERR_clear_error();
        fail(NTE_BAD_PUBLIC_KEY, "the private key in " + path + " does not match the certificate \"" +
                                     commonName(x509) + "\"");
        return nullptr;
    }
    return key;
}

// Adds an unsigned attribute whose value is the given DER bytes, passed as a SEQUENCE; false when
// the OID text does not parse (no_name is 1, so only the dotted numeric form is accepted) or the
// attribute cannot be added.
bool addUnsigned(CMS_SignerInfo* signer, const char* oid, const der::Bytes& value)
{
    Owned<ASN1_OBJECT, ASN1_OBJECT_free> object(OBJ_txt2obj(oid, 1));
    return object && CMS_unsigned_add1_attr_by_OBJ(signer, object.get(), V_ASN1_SEQUENCE, value.data(),
                                                   static_cast<int>(value.size())) == 1;
}

// OtherHash ::= CHOICE { sha1Hash OCTET STRING, otherHash OtherHashAlgAndValue }
// OtherHashAlgAndValue ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier, hashValue OCTET STRING }
der::Bytes otherHash(const EVP_MD* md, const der::Bytes& data)
{
    // X509_ALGOR_set_md fills the AlgorithmIdentifier from the digest, so the result is always the
    // otherHash branch, never the bare sha1Hash one, even for SHA-1.
    Owned<X509_ALGOR, X509_ALGOR_free> algorithm(X509_ALGOR_new());
    X509_ALGOR_set_md(algorithm.get(), md);
    return der::sequence(der::concat({toDer(algorithm.get(), i2d_X509_ALGOR), der::octetString(digest(md, data))}));
}

// IssuerSerial ::= SEQUENCE { issuer GeneralNames, serialNumber CertificateSerialNumber }
der::Bytes issuerSerial(X509* certificate)
{
    // Both parts are encoded by OpenSSL and then wrapped by hand as shown below.
    const der::Bytes issuer = toDer(X509_get_issuer_name(certificate), i2d_X509_NAME);
    const der::Bytes serial = toDer(X509_get0_serialNumber(certificate), i2d_ASN1_INTEGER);
    // GeneralNames ::= SEQUENCE OF GeneralName; directoryName [4] EXPLICIT Name
    return der::sequence(der::concat({der::sequence(der::explicitTag(4, issuer)), serial}));
}

// CrlIdentifier ::= SEQUENCE { crlissuer Name, crlIssuedTime UTCTime, crlNumber INTEGER OPTIONAL }
der::Bytes crlIdentifier(X509_CRL* crl)
{
    const der::Bytes issuer = toDer(X509_CRL_get_issuer(crl), i2d_X509_NAME);
    Owned<ASN1_UTCTIME, ASN1_UTCTIME_free> issued(ASN1_UTCTIME_new());
    // The CRL's lastUpdate becomes Unix seconds and then a UTCTime; a time that cannot be read
    // becomes 0.
    ASN1_UTCTIME_set(issued.get(), static_cast<time_t>(asn1TimeToUnix(X509_CRL_get0_lastUpdate(crl)).value_or(0)));
    Owned<ASN1_INTEGER, ASN1_INTEGER_free> number(
        static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(crl, NID_crl_number, nullptr, nullptr)));
    // Clears anything the extension lookup left in the error queue, for example when the CRL has
    // no crlNumber, so it does not leak into later error texts.
    ERR_clear_error();
    return der::sequence(
        der::concat({issuer, toDer(issued.get(), i2d_ASN1_UTCTIME), toDer(number.get(), i2d_ASN1_INTEGER)}));
}

// OcspListID ::= SEQUENCE { ocspResponses SEQUENCE OF OcspResponsesID }, of one
// OcspResponsesID ::= SEQUENCE { ocspIdentifier OcspIdentifier, ocspRepHash OtherHash OPTIONAL }
// OcspIdentifier ::= SEQUENCE { ocspResponderID ResponderID, producedAt GeneralizedTime }
// The identifier is copied from the response; the hash is over the
// BasicOCSPResponse as it stands in ocspVals. Empty when it cannot be read.
der::Bytes ocspListId(const EVP_MD* md, const der::Bytes& basicDer)
{
    // Parses the BasicOCSPResponse only to copy its responder and producedAt; on failure the error
    // queue is cleared and the caller turns the empty result into its own error.
    const unsigned char* p = basicDer.data();
    Owned<OCSP_BASICRESP, OCSP_BASICRESP_free> basic(
        d2i_OCSP_BASICRESP(nullptr, &p, static_cast<long>(basicDer.size())));
    ERR_clear_error();
    if (!basic) return {};
    der::Bytes responder, producedAt;
    if (!ocspIdentifierFields(basic.get(), responder, producedAt)) return {};
    const der::Bytes identifier = der::sequence(der::concat({responder, producedAt}));
    // From the inside out: OcspResponsesID { identifier, hash }, the SEQUENCE OF holding that one
    // entry, then the OcspListID around it.
    return der::sequence(der::sequence(der::sequence(der::concat({identifier, otherHash(md, basicDer)}))));
}

// Three parallel vectors: crlOf[i] and ocspOf[i] hold the revocation data of certificates[i];
// collectChain fills only one of the two per certificate and leaves the other empty.
struct ChainMaterial {
    std::vector<X509Ptr> certificates;  // the signer's first, then up to the root
    std::vector<der::Bytes> crlOf;  // per certificate, empty when OCSP decided
    std::vector<der::Bytes> ocspOf;  // per certificate, BasicOCSPResponse; empty when a CRL decided
};

// Adapts CertFreeCertificateChain to the Deleter used by the chain's unique_ptr.
void freeChain(const CERT_CHAIN_CONTEXT* chain) { CertFreeCertificateChain(chain); }

// The signer's chain with revocation data, as the chain engine sees it now.
bool collectChain(PCCERT_CONTEXT signer, ChainMaterial& material)
{
    CERT_CHAIN_PARA para {};
    // CERT_CHAIN_REVOCATION_CHECK_CHAIN asks the default engine to check revocation for every
    // element, which is what fills pRevocationInfo below; if the call fails, false is returned
    // with the last error it set.
    para.cbSize = CERT_CHAIN_PARA_MANDATORY_SIZE;
    PCCERT_CHAIN_CONTEXT raw = nullptr;
    if (!CertGetCertificateChain(nullptr, signer, nullptr, nullptr, &para, CERT_CHAIN_REVOCATION_CHECK_CHAIN, nullptr,
                                 &raw))
        return false;
    std::unique_ptr<const CERT_CHAIN_CONTEXT, Deleter<freeChain>> chain(raw);
    if (chain->cChain == 0) return fail(CADES_E_CHAIN_DATA, "the chain engine built no chain for the signer's certificate");
    // Only the first simple chain is used; its elements run from the signer's certificate up to
    // the root.
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    for (DWORD i = 0; i < simple->cElement; ++i) {
        const CERT_CHAIN_ELEMENT* element = simple->rgpElement[i];
        X509Ptr x509 = toX509(element->pCertContext);
        const CERT_REVOCATION_INFO* revocation = element->pRevocationInfo;
        // OCSP counts only when the element was decided by a PKIX OCSP check that carries its
        // response; that response is an OCSPResponse blob, from which the BasicOCSPResponse is
        // taken.
        const bool byOcsp = revocation && revocation->pszRevocationOid &&
                            std::strcmp(revocation->pszRevocationOid, szOID_PKIX_OCSP) == 0 &&
                            revocation->pvOidSpecificInfo;
        der::Bytes ocsp;
        if (byOcsp) {
            const auto* response = static_cast<const CRYPT_DATA_BLOB*>(revocation->pvOidSpecificInfo);
            ocsp = basicOcspResponse(response->pbData, response->cbData);
        }
        // Every element, the root included, must have either a readable OCSP response or a base
        // CRL; otherwise the whole signing fails here.
        if (!x509 || (ocsp.empty() && (!revocation || !revocation->pCrlInfo || !revocation->pCrlInfo->pBaseCrlContext)))
            return fail(CADES_E_CHAIN_DATA, "no revocation data for the certificate \"" +
                                                (x509 ? commonName(x509.get()) : std::string("?")) +
                                                "\" of the signer's chain (OCSP, CRL cache, distribution point)");
        material.certificates.push_back(std::move(x509));
        // When both are present, the OCSP response wins and the CRL is not used.
        if (!ocsp.empty()) {
            material.crlOf.emplace_back();
            material.ocspOf.push_back(std::move(ocsp));
            continue;
        }
        const CRL_CONTEXT* crl = revocation->pCrlInfo->pBaseCrlContext;
        material.crlOf.emplace_back(crl->pbCrlEncoded, crl->pbCrlEncoded + crl->cbCrlEncoded);
        material.ocspOf.emplace_back();
    }
    return true;
}

// complete-certificate-references, complete-revocation-references,
// certificate-values and revocation-values of the signer's chain.
bool addValidationData(CMS_SignerInfo* signer, PCCERT_CONTEXT signerCert, const EVP_MD* md,
                       const ChainValues& tsaValues)
{
    ChainMaterial material;
    if (!collectChain(signerCert, material)) return false;

    // CompleteCertificateRefs ::= SEQUENCE OF OtherCertID (the signer's own is
    // in signing-certificate-v2)
    // OtherCertID ::= SEQUENCE { otherCertHash OtherHash, issuerSerial IssuerSerial OPTIONAL }
    // CertificateValues ::= SEQUENCE OF Certificate
    der::Bytes certRefs, certValues;
    // Starts at 1, so the signer's own certificate is left out of the values as well as the
    // references; e.g. a chain of signer, intermediate and root gives two OtherCertIDs and two
    // certificates.
    for (std::size_t i = 1; i < material.certificates.size(); ++i) {
        const der::Bytes certificate = toDer(material.certificates[i].get(), i2d_X509);
        certRefs = der::concat({certRefs, der::sequence(der::concat({otherHash(md, certificate),
                                                                      issuerSerial(material.certificates[i].get())}))});
        certValues = der::concat({certValues, certificate});
    }
    // The TSA's chain too (values only: the references name what the signer's
    // trust rests on), so that the signature verifies offline as a whole.
    std::vector<der::Bytes> seenCertificates;
    // Seeded with the whole chain, signer included, so TSA certificates the signer's chain already
    // holds are not repeated in the values.
    for (const auto& certificate : material.certificates) seenCertificates.push_back(toDer(certificate.get(), i2d_X509));
    // The TSA's own certificate is in its token.
    for (std::size_t i = 1; i < tsaValues.certificates.size(); ++i) {
        const der::Bytes& certificate = tsaValues.certificates[i];
        // Duplicates are found by comparing exact DER bytes.
        if (std::find(seenCertificates.begin(), seenCertificates.end(), certificate) != seenCertificates.end()) continue;
        seenCertificates.push_back(certificate);
        certValues = der::concat({certValues, certificate});
    }

    // CompleteRevocationRefs ::= SEQUENCE OF CrlOcspRef, one per certificate
    // CrlOcspRef ::= SEQUENCE { crlids [0] CRLListID OPTIONAL, ocspids [1] OcspListID OPTIONAL, ... }
    // CRLListID ::= SEQUENCE { crls SEQUENCE OF CrlValidatedID }
    // CrlValidatedID ::= SEQUENCE { crlHash OtherHash, crlIdentifier CrlIdentifier OPTIONAL }
    // RevocationValues ::= SEQUENCE { crlVals [0] SEQUENCE OF CertificateList OPTIONAL,
    //   ocspVals [1] SEQUENCE OF BasicOCSPResponse OPTIONAL, ... }
    der::Bytes revRefs, crlValues, ocspValues;
    std::vector<der::Bytes> seen, seenOcsp;
    // One CrlOcspRef per chain element, in chain order, even when two elements share one CRL; the
    // values list each CRL or response once. For example, signer and intermediate covered by the
    // same CRL give two references but one CRL value.
    for (std::size_t i = 0; i < material.crlOf.size(); ++i) {
        const der::Bytes& basic = material.ocspOf[i];
        if (!basic.empty()) {
            const der::Bytes listId = ocspListId(md, basic);
            if (listId.empty())
                return fail(CADES_E_CHAIN_DATA, "an OCSP response of the signer's chain cannot be read");
            // The OCSP branch of CrlOcspRef: [1] around the OcspListID, inside the CrlOcspRef
            // SEQUENCE.
            revRefs = der::concat({revRefs, der::sequence(der::explicitTag(1, listId))});
            if (std::find(seenOcsp.begin(), seenOcsp.end(), basic) == seenOcsp.end()) {
                seenOcsp.push_back(basic);
                ocspValues = der::concat({ocspValues, basic});
            }
            continue;
        }
        const der::Bytes& crlDer = material.crlOf[i];
        const unsigned char* p = crlDer.data();
        Owned<X509_CRL, X509_CRL_free> crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(crlDer.size())));
        if (!crl)
            return fail(CADES_E_CHAIN_DATA, "a revocation list of the signer's chain cannot be read: " + takeOpenSslErrors());
        const der::Bytes validated = der::sequence(der::concat({otherHash(md, crlDer), crlIdentifier(crl.get())}));
        // Builds, from the inside out: the CrlValidatedID, the SEQUENCE OF holding that one entry,
        // the CRLListID, its [0] tag, then the CrlOcspRef.
        revRefs = der::concat({revRefs, der::sequence(der::explicitTag(0, der::sequence(der::sequence(validated))))});
        if (std::find(seen.begin(), seen.end(), crlDer) == seen.end()) {
            seen.push_back(crlDer);
            crlValues = der::concat({crlValues, crlDer});
        }
    }
    // TSA revocation data goes into the values only, with no reference, and shares the same
    // duplicate lists as the signer's chain.
    for (const auto& crlDer : tsaValues.crls) {
        if (std::find(seen.begin(), seen.end(), crlDer) != seen.end()) continue;
        seen.push_back(crlDer);
        crlValues = der::concat({crlValues, crlDer});
    }
    for (const auto& basic : tsaValues.ocsps) {
        if (basic.empty() || std::find(seenOcsp.begin(), seenOcsp.end(), basic) != seenOcsp.end()) continue;
        seenOcsp.push_back(basic);
        ocspValues = der::concat({ocspValues, basic});
    }
    // crlVals is written when there are CRLs, or when there is no OCSP data either, so the
    // structure is never an empty SEQUENCE. With CRLs only, you get [0] alone; with OCSP only, [1]
    // alone; with neither, an empty [0] SEQUENCE.
    const der::Bytes revocationValues = der::sequence(der::concat(
        {!crlValues.empty() || ocspValues.empty() ? der::explicitTag(0, der::sequence(crlValues)) : der::Bytes(),
         ocspValues.empty() ? der::Bytes() : der::explicitTag(1, der::sequence(ocspValues))}));

    // The four attributes are added in this order, and the || chain stops at the first one that
    // fails.
    if (!addUnsigned(signer, kCertificateRefsOid, der::sequence(certRefs)) ||
        !addUnsigned(signer, kRevocationRefsOid, der::sequence(revRefs)) ||
        !addUnsigned(signer, kCertificateValuesOid, der::sequence(certValues)) ||
        !addUnsigned(signer, kRevocationValuesOid, revocationValues))
        return fail(ERROR_NOT_ENOUGH_MEMORY, "the validation data cannot be added to the signature: " + takeOpenSslErrors());
    return true;
}

// Requests a token over digest(md, data) and stores it as the unsigned attribute named by oid;
// requestTimeStamp sets the last error when the request fails.
bool addTimeStamp(CMS_SignerInfo* signer, const char* oid, const std::string& url, const EVP_MD* md,
                  const der::Bytes& data, ChainValues* tsaValues = nullptr)
{
    der::Bytes token;
    if (!requestTimeStamp(url, md, data, token, tsaValues)) return false;
    if (!addUnsigned(signer, oid, token))
        return fail(ERROR_NOT_ENOUGH_MEMORY, "the time-stamp token cannot be added to the signature: " + takeOpenSslErrors());
    return true;
}

// Each size check makes sure the caller's struct is at least large enough for the fields read from
// it.
bool validSignPara(const CADES_SIGN_MESSAGE_PARA* para)
{
    return para && para->dwSize >= CADES_SIGN_MESSAGE_PARA_SIZE && para->pSignMessagePara &&
           para->pSignMessagePara->cbSize >= CRYPT_SIGN_MESSAGE_PARA_MANDATORY_SIZE &&
           para->pSignMessagePara->pSigningCert && para->pCadesSignPara &&
           para->pCadesSignPara->dwSize >= CADES_SIGN_PARA_SIZE;
}

}  // namespace

BOOL CadesSignMessage(CADES_SIGN_MESSAGE_PARA* para, BOOL detached, DWORD count, const BYTE* pieces[],
                      DWORD lengths[], CRYPT_DATA_BLOB** signedBlob)
{
    // pieces and lengths are checked only when count is nonzero.
    if (!validSignPara(para) || !signedBlob || (count && (!pieces || !lengths))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *signedBlob = nullptr;
    const CRYPT_SIGN_MESSAGE_PARA& message = *para->pSignMessagePara;
    const CADES_SIGN_PARA& cadesPara = *para->pCadesSignPara;
    const DWORD type = cadesPara.dwCadesType;
    // Only BES, T and X Long Type 1 are made; any other type is a parameter error.
    if (type != CADES_BES && type != CADES_T && type != CADES_X_LONG_TYPE_1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string tspUrl;
    // The T and X Long Type 1 forms both need a time-stamp service, so its URI is required for
    // them.
    if (type != CADES_BES) {
        const CADES_SERVICE_CONNECTION_PARA* tsp = cadesPara.pTspConnectionPara;
        if (!tsp || tsp->dwSize < CADES_SERVICE_CONNECTION_PARA_SIZE || !tsp->wszUri) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        tspUrl = wideToUtf8(tsp->wszUri);
    }

    // Loads the engine before digestByOid, which needs it to resolve GOST digest OIDs.
    ensureGostEngine();
    // The CAdES hash algorithm, when given, overrides the one in the message parameters.
    const char* hashOid = cadesPara.szHashAlgorithm ? cadesPara.szHashAlgorithm : message.HashAlgorithm.pszObjId;
    const EVP_MD* md = digestByOid(hashOid);
    if (!md) return fail(NTE_BAD_ALGID, std::string("no digest is known for ") + (hashOid ? hashOid : "(none)"));
    X509Ptr signerX509 = toX509(message.pSigningCert);
    if (!signerX509) return fail(CRYPT_E_BAD_ENCODE, "the signer's certificate cannot be read: " + takeOpenSslErrors());
    // privateKeyOf has already set the last error when it returns null.
    auto key = privateKeyOf(message.pSigningCert, signerX509.get());
    if (!key) return FALSE;

    std::string joined;
    // joined is declared before the BIO, so it is destroyed after it, as piecesBio requires.
    Owned<BIO, BIO_free> data(piecesBio(count, pieces, lengths, joined));
    if (!data) return FALSE;  // the reason is the last error already

    // CMS_PARTIAL lets the signer be added after CMS_sign and the content be signed later by
    // CMS_final; CMS_CADES makes OpenSSL add the signing-certificate-v2 attribute. With no message
    // certificates, CMS_NOCERTS leaves even the signer's certificate out.
    const unsigned int flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP | CMS_CADES |
                               (detached ? CMS_DETACHED : 0) | (message.cMsgCert == 0 ? CMS_NOCERTS : 0);
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    CMS_SignerInfo* signer = cms ? CMS_add1_signer(cms.get(), signerX509.get(), key.get(), md, flags) : nullptr;
    bool ok = signer != nullptr && data != nullptr;
    // The signer's certificate is skipped, because CMS_add1_signer already added it; a certificate
    // that cannot be converted is skipped without an error.
    for (DWORD i = 0; ok && i < message.cMsgCert; ++i) {
        X509Ptr extra = toX509(message.rgpMsgCert[i]);
        if (extra && X509_cmp(extra.get(), signerX509.get()) != 0) ok = CMS_add1_cert(cms.get(), extra.get()) == 1;
    }
    // CMS_final reads the data through the BIO and computes the signature, which signatureValue
    // needs below.
    if (!ok || CMS_final(cms.get(), data.get(), nullptr, flags) != 1)
        return fail(NTE_BAD_SIGNATURE, "the signature cannot be made: " + takeOpenSslErrors());

    ChainValues tsaValues;
    if (type != CADES_BES) {
        // The signature time-stamp covers the signature value; tsaValues collects the TSA's chain
        // and revocation data for addValidationData.
        if (!addTimeStamp(signer, kSignatureTimeStampOid, tspUrl, md, signatureValue(signer), &tsaValues)) return FALSE;
    }
    if (type == CADES_X_LONG_TYPE_1) {
        // The validation data must come before the CAdES-C time-stamp, because its input includes
        // the reference attributes and the signature time-stamp added above.
        if (!addValidationData(signer, message.pSigningCert, md, tsaValues)) return FALSE;
        if (!addTimeStamp(signer, kCadesCTimeStampOid, tspUrl, md, cadesCTimeStampInput(signer))) return FALSE;
    }

    // Encoded only after every unsigned attribute is in place, since they change the SignerInfo.
    const der::Bytes encoded = toDer(cms.get(), i2d_CMS_ContentInfo);
    if (encoded.empty()) return fail(CRYPT_E_BAD_ENCODE, "the signature cannot be encoded: " + takeOpenSslErrors());
    // One block: the blob, then its bytes.
    auto* blob = static_cast<CRYPT_DATA_BLOB*>(std::malloc(sizeof(CRYPT_DATA_BLOB) + encoded.size()));
    if (!blob) return fail(ERROR_NOT_ENOUGH_MEMORY, "no memory for a signature of " + std::to_string(encoded.size()) + " bytes");
    // pbData points just past the struct in the same malloc block, so one free in CadesFreeBlob
    // releases both.
    blob->cbData = static_cast<DWORD>(encoded.size());
    blob->pbData = reinterpret_cast<BYTE*>(blob + 1);
    std::memcpy(blob->pbData, encoded.data(), encoded.size());
    *signedBlob = blob;
    return TRUE;
}

BOOL CadesFreeBlob(CRYPT_DATA_BLOB* blob)
{
    // Frees the single malloc block made by CadesSignMessage; free does nothing for null, so a
    // null blob also returns TRUE.
    std::free(blob);
    return TRUE;
}
