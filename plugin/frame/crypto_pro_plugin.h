// The plug-in's classes. They hold no data: every operation acquires and
// releases its own resources.
#pragma once

#include "vexilcsp/plugin.h"

#define VEXILCSP_EXPORT __attribute__((visibility("default")))

class VEXILCSP_EXPORT BasePlugin : public Plugin {
public:
    // Binds the plug-in's text domain to findLocaleDir() when that is not empty.
    BasePlugin();
    ~BasePlugin() override;
    BasePlugin& operator=(const BasePlugin&);

    Ref embedSvgFromMemory(XRef* xref, const std::string& svg) override;
    std::string getDefaultStamp() const override;
};

class VEXILCSP_EXPORT CryptoProPlugin : public BasePlugin {
public:
    CryptoProPlugin();
    ~CryptoProPlugin() override;
    CryptoProPlugin& operator=(const CryptoProPlugin&);

    std::string getCspInfo() const override;
    std::vector<std::unique_ptr<pdfhost::X509CertificateInfo>> getCertificates(bool onlyUsable) override;
    std::unique_ptr<pdfhost::X509CertificateInfo> getCertificate(const char* certId) override;
    std::unique_ptr<GooString> sign(const char* certId, const std::vector<unsigned char>& data, long long targetSize,
                                    std::string* error) override;
    std::unique_ptr<GooString> signUsingCadesXLongType1(const char* certId, const std::vector<unsigned char>& data,
                                                        const wchar_t* tspUrl, long long targetSize,
                                                        std::string* error) override;
    bool verify(SignatureType type, const std::vector<unsigned char>& signature,
                const std::vector<unsigned char>& data) override;
    // Lets nothing out: a failure while the report is built ends the process.
    void updateCrlCache() const noexcept override;
};
