// What the chain engine fetches while it builds a chain: the first byte
// picks which fetch the rest of the input answers (even: the OCSP responder's
// body, odd: the body at the caIssuers address: DER, PEM or PKCS#7), the
// other fetch gets its genuine answer (fuzz/chain, made by
// make_chain_answers.sh). Both are served by a server on 127.0.0.1 that every
// request reaches as the HTTP proxy. The end certificate is issued afresh for
// every input with an issuer address of its own, since the engine keeps what
// an address served; the intermediate is in no store, so the chain reaches
// the trusted root only through the issuer fetched. The chain is built and
// judged with the plug-in's flags and policy.
//
// Checks: a trusted chain whose end certificate OCSP decided has exactly the
// body served as that answer, and it holds up on its own: OpenSSL verifies it
// against the root and says "good" for the certificate. A trusted chain goes
// through the genuine intermediate, whatever the issuer's body held.
#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "cryptoapi/openssl_support.h"
#include "cryptoapi/wincrypt.h"
#include "fuzz_check.h"
#include "http_server.h"
#include "scratch_store.h"
#include "vexilcsp/common.h"
#include "vexilcsp/deleter.h"

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    FUZZ_CHECK(in);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

X509* parseDer(const std::string& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

void freeCertificates(STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); }
void freeChain(const CERT_CHAIN_CONTEXT* chain) { CertFreeCertificateChain(chain); }

struct World {
    std::string caDer;
    std::string goodAnswer;
    Owned<X509, X509_free> root, ca, end;
    Owned<EVP_PKEY, EVP_PKEY_free> caKey;
    std::mutex mutex;  // the input being served, set by the fuzzing thread
    bool ocspFromInput = false;
    std::string input;
    std::unique_ptr<testsupport::HttpServer> server;
    unsigned long issued = 0;

    World()
    {
        // Before any certificate is parsed: their GOST keys need it.
        FUZZ_CHECK(ensureGostEngine());
        const std::string dir = fuzzDataDir() + "/chain";
        caDer = readFile(dir + "/ca.cer");
        goodAnswer = readFile(dir + "/ocsp-good.der");
        root.reset(parseDer(readFile(dir + "/store/ROOT/root.cer")));
        ca.reset(parseDer(caDer));
        end.reset(parseDer(readFile(dir + "/end.cer")));
        const std::string keyPem = readFile(dir + "/ca.key.pem");
        Owned<BIO, BIO_free> bio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
        caKey.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
        FUZZ_CHECK(root && ca && end && caKey);
        // Answers without end: the server keeps no record of them.
        server = std::make_unique<testsupport::HttpServer>(
            [this](const testsupport::HttpRequest& request) { return serve(request); }, false);
        // Every request, whatever URL a certificate names, goes to the server.
        for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) ::setenv(name, server->url().c_str(), 1);
        ::unsetenv("no_proxy");
        ::unsetenv("NO_PROXY");
    }

    // The input for the fetch it answers, the genuine body for the other.
    testsupport::HttpReply serve(const testsupport::HttpRequest& request)
    {
        std::lock_guard lock(mutex);
        testsupport::HttpReply reply;
        if (request.path.find("ocsp.fuzz.invalid") != std::string::npos)
            reply.body = ocspFromInput ? input : goodAnswer;
        else if (request.path.find("issuer.fuzz.invalid") != std::string::npos)
            reply.body = ocspFromInput ? caDer : input;
        else
            reply.status = 404;
        return reply;
    }

    // The end certificate again, naming an issuer address never used before.
    std::string freshEnd()
    {
        Owned<X509, X509_free> copy(X509_dup(end.get()));
        FUZZ_CHECK(copy);
        const int at = X509_get_ext_by_NID(copy.get(), NID_info_access, -1);
        FUZZ_CHECK(at >= 0);
        X509_EXTENSION_free(X509_delete_ext(copy.get(), at));
        const std::string aia = "OCSP;URI:http://ocsp.fuzz.invalid/ocsp,caIssuers;URI:http://issuer.fuzz.invalid/ca-" +
                                std::to_string(++issued) + ".cer";
        Owned<X509_EXTENSION, X509_EXTENSION_free> extension(
            X509V3_EXT_conf_nid(nullptr, nullptr, NID_info_access, aia.c_str()));
        FUZZ_CHECK(extension && X509_add_ext(copy.get(), extension.get(), -1));
        FUZZ_CHECK(X509_sign(copy.get(), caKey.get(), EVP_get_digestbyname("md_gost12_256")) > 0);
        const std::vector<BYTE> der = toDer(copy.get(), i2d_X509);
        return std::string(der.begin(), der.end());
    }
};

// What OpenSSL alone says of the answer: signed by the intermediate or a
// responder it made, chaining to the root, and "good" for the certificate.
bool answerHoldsUp(World& world, const std::string& answer, X509* end)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(answer.data());
    Owned<OCSP_RESPONSE, OCSP_RESPONSE_free> response(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(answer.size())));
    if (!response || OCSP_response_status(response.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL) return false;
    Owned<OCSP_BASICRESP, OCSP_BASICRESP_free> basic(OCSP_response_get1_basic(response.get()));
    Owned<X509_STORE, X509_STORE_free> trusted(X509_STORE_new());
    Owned<STACK_OF(X509), freeCertificates> issuers(sk_X509_new_null());
    if (!basic || !trusted || !issuers || !X509_STORE_add_cert(trusted.get(), world.root.get()) ||
        !X509_add_cert(issuers.get(), world.ca.get(), X509_ADD_FLAG_UP_REF))
        return false;
    if (OCSP_basic_verify(basic.get(), issuers.get(), trusted.get(), 0) != 1) return false;
    bool good = false;
    for (const EVP_MD* md : {EVP_get_digestbyname("md_gost12_256"), EVP_sha1(), EVP_sha256()}) {
        Owned<OCSP_CERTID, OCSP_CERTID_free> id(md ? OCSP_cert_to_id(md, end, world.ca.get()) : nullptr);
        int status = -1, reason = 0;
        ASN1_GENERALIZEDTIME *revoked = nullptr, *thisUpdate = nullptr, *nextUpdate = nullptr;
        if (id && OCSP_resp_find_status(basic.get(), id.get(), &status, &reason, &revoked, &thisUpdate, &nextUpdate) == 1)
            good = good || status == V_OCSP_CERTSTATUS_GOOD;
    }
    return good;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static ScratchStore store(false);
    std::filesystem::copy(fuzzDataDir() + "/chain/store", store.root(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    static World world;
    const std::string endDer = world.freshEnd();
    {
        std::lock_guard lock(world.mutex);
        world.ocspFromInput = data[0] % 2 == 0;
        world.input = fuzzBytes(data + 1, size - 1);
    }
    Owned<X509, X509_free> end(parseDer(endDer));
    FUZZ_CHECK(end);
    std::vector<BYTE> encoded(endDer.begin(), endDer.end());
    const CERT_CONTEXT context {X509_ASN_ENCODING, encoded.data(), static_cast<DWORD>(encoded.size()), nullptr, nullptr};

    CERT_CHAIN_PARA chainPara {};
    chainPara.cbSize = CERT_CHAIN_PARA_MANDATORY_SIZE;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    PCCERT_CHAIN_CONTEXT raw = nullptr;
    const BOOL built = CertGetCertificateChain(nullptr, &context, nullptr, nullptr, &chainPara,
                                               CERT_CHAIN_REVOCATION_CHECK_CHAIN | CERT_CHAIN_CACHE_END_CERT, nullptr,
                                               &raw);
    if (!built) return 0;
    std::unique_ptr<const CERT_CHAIN_CONTEXT, Deleter<freeChain>> chain(raw);
    CERT_CHAIN_POLICY_PARA policyPara {};
    policyPara.cbSize = sizeof policyPara;
    CERT_CHAIN_POLICY_STATUS status {};
    status.cbSize = sizeof status;
    FUZZ_CHECK(CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chain.get(), &policyPara, &status));
    if (isDebugMode()) std::fprintf(stderr, "policy: 0x%08lx\n", static_cast<unsigned long>(status.dwError));
    if (status.dwError != 0) return 0;

    // Trusted: end, the genuine intermediate, the root.
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    FUZZ_CHECK(chain->cChain == 1 && simple->cElement == 3);
    const CERT_CONTEXT* issuer = simple->rgpElement[1]->pCertContext;
    FUZZ_CHECK(std::string(reinterpret_cast<const char*>(issuer->pbCertEncoded), issuer->cbCertEncoded) == world.caDer);
    // The end certificate names no distribution point: only OCSP can have
    // decided, and what decided is what was served.
    const CERT_REVOCATION_INFO* revocation = simple->rgpElement[0]->pRevocationInfo;
    FUZZ_CHECK(revocation && revocation->dwRevocationResult == 0 && revocation->pszRevocationOid &&
               std::string(revocation->pszRevocationOid) == szOID_PKIX_OCSP && revocation->pvOidSpecificInfo);
    const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(revocation->pvOidSpecificInfo);
    const std::string decided(reinterpret_cast<const char*>(blob->pbData), blob->cbData);
    FUZZ_CHECK(decided == (world.ocspFromInput ? world.input : world.goodAnswer));
    FUZZ_CHECK(answerHoldsUp(world, decided, end.get()));
    ERR_clear_error();
    return 0;
}
