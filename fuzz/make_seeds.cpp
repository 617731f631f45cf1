// Makes the seeds of the CAdES fuzz targets and the trust store they chain
// to: a fresh test PKI (its certificates naming an OCSP responder) and
// time-stamp service on 127.0.0.1, then a CAdES-BES, a CAdES-T and two
// CAdES-X Long Type 1 signatures of the fixed content: one whose revocation
// values are CRLs (the responder down), one with OCSP responses.
//
//   make_fuzz_seeds FUZZ_DIR   (writes FUZZ_DIR/corpus/cades_*/ and FUZZ_DIR/store/)
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cades_content.h"
#include "cades_t_signing.h"
#include "cryptoapi/wincrypt.h"
#include "frame/crypto_pro_plugin.h"
#include "signing_world.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

void save(const std::string& path, const std::vector<unsigned char>& prefix, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    testsupport::writeFile(path, std::string(prefix.begin(), prefix.end()) + bytes);
    std::printf("%s: %zu bytes\n", path.c_str(), prefix.size() + bytes.size());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: make_fuzz_seeds FUZZ_DIR\n", stderr);
        return 2;
    }
    const std::string out = argv[1];
    testsupport::SigningWorld world(true);
    testsupport::SigningStore store(world, {"csp/MY/01-gost256.cer"});
    const std::string signer = world.thumbprint("csp/MY/01-gost256.cer");
    const std::vector<unsigned char> content(kSignedContent, kSignedContent + sizeof kSignedContent - 1);
    const std::wstring tsa(world.tsa().url().begin(), world.tsa().url().end());

    CryptoProPlugin plugin;
    std::string error;
    const auto xlongOcsp = plugin.signUsingCadesXLongType1(signer.c_str(), content, tsa.c_str(), 0, &error);
    // The answers give no nextUpdate, so nothing of them is kept; a store of
    // its own all the same.
    testsupport::SigningStore crlStore(world, {"csp/MY/01-gost256.cer"});
    world.ocsp().setMode(testsupport::OcspResponder::Mode::Down);
    const auto bes = xlongOcsp ? plugin.sign(signer.c_str(), content, 0, &error) : nullptr;
    const auto xlong = bes ? plugin.signUsingCadesXLongType1(signer.c_str(), content, tsa.c_str(), 0, &error) : nullptr;
    if (!bes || !xlong || !xlongOcsp) {
        std::fprintf(stderr, "make_fuzz_seeds: signing failed: %s\n", error.c_str());
        return 1;
    }
    HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
    PCCERT_CONTEXT certificate = my ? CertEnumCertificatesInStore(my, nullptr) : nullptr;
    const std::vector<unsigned char> t = certificate ? testsupport::signCadesT(certificate, world.tsa().url(), content)
                                                     : std::vector<unsigned char>();
    CertFreeCertificateContext(certificate);
    CertCloseStore(my, 0);
    if (t.empty()) {
        std::fputs("make_fuzz_seeds: the CAdES-T signature failed\n", stderr);
        return 1;
    }

    // cades_verify: the type byte (0 BES, 1 X Long Type 1, 2 T), then the signature.
    const std::string t8(t.begin(), t.end());
    save(out + "/corpus/cades_verify/bes", {0}, bes->toStr());
    save(out + "/corpus/cades_verify/xlong", {1}, xlong->toStr());
    save(out + "/corpus/cades_verify/t", {2}, t8);
    save(out + "/corpus/cades_verify/xlong-as-t", {2}, xlong->toStr());
    save(out + "/corpus/cades_xlong/xlong", {}, xlong->toStr());
    save(out + "/corpus/cades_verify/xlong-ocsp", {1}, xlongOcsp->toStr());
    save(out + "/corpus/cades_xlong/xlong-ocsp", {}, xlongOcsp->toStr());

    // What the signatures chain to, and the revocation lists, fresh for decades.
    fs::remove_all(out + "/store");
    for (const char* folder : {"ROOT", "CA", "CRL"}) fs::create_directories(out + "/store/" + folder);
    fs::copy_file(world.pki("csp/ROOT/root.cer"), out + "/store/ROOT/root.cer");
    fs::copy_file(world.pki("csp/CA/ca.cer"), out + "/store/CA/ca.cer");
    for (const char* crl : {"root.crl", "ca.crl"}) fs::copy_file(world.pki("crl/" + std::string(crl)), out + "/store/CRL/" + crl);
    return 0;
}
