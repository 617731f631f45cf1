// The interface between the host, the signing plug-in and the tool. The slot
// order is fixed: the host calls these through the table of virtual
// operations.
#pragma once

#include <Object.h>
#include <XRef.h>
#include <goo/GooString.h>

#include <memory>
#include <string>
#include <vector>

#include "pdfhost/certificate_info.h"

class Plugin {
public:
    virtual ~Plugin() = default;
    // Provider name and version, e.g. "CryptoPro CSP 5.0.13000".
    virtual std::string getCspInfo() const = 0;
    // Descriptions of the personal store's certificates, in store order;
    // onlyUsable keeps GOST certificates with a private key only.
    virtual std::vector<std::unique_ptr<pdfhost::X509CertificateInfo>> getCertificates(bool onlyUsable) = 0;
    // The certificate whose SHA-1 thumbprint (40 hex digits) is certId, or null.
    virtual std::unique_ptr<pdfhost::X509CertificateInfo> getCertificate(const char* certId) = 0;
    // Detached CAdES-BES signature (DER), or null with a reason in *error.
    virtual std::unique_ptr<GooString> sign(const char* certId, const std::vector<unsigned char>& data,
                                            long long targetSize, std::string* error) = 0;
    // Detached CAdES-X Long Type 1 signature, zero-padded as targetSize asks.
    virtual std::unique_ptr<GooString> signUsingCadesXLongType1(const char* certId,
                                                                const std::vector<unsigned char>& data,
                                                                const wchar_t* tspUrl, long long targetSize,
                                                                std::string* error) = 0;
    virtual bool verify(SignatureType type, const std::vector<unsigned char>& signature,
                        const std::vector<unsigned char>& data) = 0;
    // Renders the SVG into xref's document as a Form XObject; (-1, -1) on failure.
    virtual Ref embedSvgFromMemory(XRef* xref, const std::string& svg) = 0;
    virtual std::string getDefaultStamp() const = 0;
    // Prints the revocation-list refresh report (three lines).
    virtual void updateCrlCache() const = 0;
};

extern "C" {
// Null when the provider gate refuses; error always gets assigned.
Plugin* createPlugin(std::string& error);
void deletePlugin(Plugin* plugin);
}
