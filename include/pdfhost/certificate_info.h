// The host's certificate description and signature types. Poppler's library
// exports a different class named X509CertificateInfo, so ours lives in the
// pdfhost namespace and is always named with it; Poppler's CertificateInfo.h
// must never be included next to this header.
#pragma once

#include <goo/GooString.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace pdfhost {

class X509CertificateInfo {
public:
    // Poppler's four fields, then the seven the host adds; the order is
    // part of the interface.
    struct EntityInfo {
        std::string commonName;
        std::string distinguishedName;
        std::string email;
        std::string organization;
        std::string locality;
        std::string surname;
        std::string givenName;
        std::string title;
        std::string inn;
        std::string ogrn;
        std::string snils;
    };

    struct Validity {
        time_t notBefore = 0;
        time_t notAfter = 0;
    };

    X509CertificateInfo();
    ~X509CertificateInfo();
    X509CertificateInfo(const X509CertificateInfo&) = delete;
    X509CertificateInfo& operator=(const X509CertificateInfo&) = delete;

    const GooString& getNickName() const { return nickName_; }
    const GooString& getSerialNumber() const { return serialNumber_; }
    const EntityInfo& getSubjectInfo() const { return subject_; }
    const EntityInfo& getIssuerInfo() const { return issuer_; }
    Validity getValidity() const { return validity_; }
    bool getHasPrivateKey() const { return hasPrivateKey_; }

    void setNickName(const GooString& nickName);
    void setSerialNumber(const GooString& serialNumber);
    void setSubjectInfo(EntityInfo&& subject);
    void setIssuerInfo(EntityInfo&& issuer);
    void setValidity(Validity validity);
    void setHasPrivateKey(bool hasPrivateKey);

private:
    GooString nickName_;
    GooString serialNumber_;
    EntityInfo subject_;
    EntityInfo issuer_;
    Validity validity_;
    bool hasPrivateKey_ = false;
};

// Used by its numbers: 2, 3 and 4.
enum SignatureType : std::int32_t {
    CAdES_BES = 2,
    CAdES_X_Long_Type_1 = 3,
    CAdES_T = 4,
};

}  // namespace pdfhost

// Poppler's Form.h declares its own global X509CertificateInfo, which a
// using-declaration of ours would conflict with (clang refuses either order):
// users name ours pdfhost::X509CertificateInfo.
using pdfhost::SignatureType;
