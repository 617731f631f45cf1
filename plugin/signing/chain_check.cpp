// The signer's chain must reach a trusted root, with no certificate expired
// or revoked and the revocation status of each one obtainable.
#include <memory>

#include "frame/messages.h"
#include "signing/signing.h"
#include "vexilcsp/common.h"
#include "vexilcsp/deleter.h"

namespace {

// Revocation is checked for every certificate in the chain, not only the end certificate.
constexpr DWORD kChainFlags = CERT_CHAIN_REVOCATION_CHECK_CHAIN | CERT_CHAIN_CACHE_END_CERT;

// Wraps the free call in a plain function so that Deleter can take it as a template argument.
void freeChain(const CERT_CHAIN_CONTEXT* chain) { CertFreeCertificateChain(chain); }

// The message for a policy status; compared with the full 32-bit value.
const char* trustMessage(DWORD status)
{
    // Any status not listed gets the general text. The texts are msgids; the caller translates
    // them with tr.
    switch (status) {
    case CERT_E_EXPIRED: return "the certificate has expired";
    case CRYPT_E_REVOKED: return "the certificate was revoked";
    case CERT_E_REVOCATION_FAILURE: return "unable to get a revocation list, check your internet connection";
    case CERT_E_UNTRUSTEDROOT: return "root certificate is absent or invalid";
    default: return "the certificate chain is invalid";
    }
}

}  // namespace

std::string lastErrorText()
{
    // The code is read first, before any other call can overwrite it.
    const DWORD code = GetLastError();
    if (code == 0) return {};
    LPWSTR buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                            FORMAT_MESSAGE_FROM_SYSTEM,
                                        nullptr, code, 0x0400, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string result;
    // With no text, storeErrorMsg still receives the code.
    if (length == 0 || buffer == nullptr)
        storeErrorMsg("", code, &result);
    else
        storeErrorMsg(stripString(wstringToUtf8(buffer)), code, &result);
    // LocalFree calls free, which accepts null, so the path with no text needs no check.
    LocalFree(buffer);
    return result;
}

bool checkCertificateChain(PCCERT_CONTEXT certificate, std::string* error)
{
    CERT_CHAIN_PARA chainPara {};
    // The mandatory size leaves out every optional field after RequestedUsage.
    chainPara.cbSize = CERT_CHAIN_PARA_MANDATORY_SIZE;  // CryptoAPI's own time-out and freshness
    // AND matching with no usage identifiers puts no usage requirement on the chain.
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;

    PCCERT_CHAIN_CONTEXT raw = nullptr;
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, nullptr, &chainPara, kChainFlags, nullptr, &raw)) {
        if (error) *error = lastErrorText();
        return false;
    }
    std::unique_ptr<const CERT_CHAIN_CONTEXT, Deleter<freeChain>> chain(raw);

    CERT_CHAIN_POLICY_PARA policyPara {};
    policyPara.cbSize = sizeof(CERT_CHAIN_POLICY_PARA);
    CERT_CHAIN_POLICY_STATUS policyStatus {};
    policyStatus.cbSize = sizeof(CERT_CHAIN_POLICY_STATUS);
    // A false return means the policy check itself could not run; the verdict on the chain is in
    // policyStatus.dwError.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chain.get(), &policyPara, &policyStatus)) {
        if (error) *error = lastErrorText();
        return false;
    }
    // policyStatus holds no pointers into the chain, so the chain can be freed before the verdict
    // is read.
    chain.reset();

    if (policyStatus.dwError == 0) return true;
    // The policy status is passed along as the error code next to the translated reason.
    storeErrorMsg(tr(trustMessage(policyStatus.dwError)), policyStatus.dwError, error);
    return false;
}
