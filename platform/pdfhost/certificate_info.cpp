/*
 * Setters of X509CertificateInfo, each storing its value in one member; the nick name and serial
 * number are rebuilt from their text, and subject and issuer are moved in.
 */
#include "pdfhost/certificate_info.h"

namespace pdfhost {

X509CertificateInfo::X509CertificateInfo() = default;
X509CertificateInfo::~X509CertificateInfo() = default;

void X509CertificateInfo::setNickName(const GooString& nickName) { nickName_ = GooString(nickName.toStr()); }
void X509CertificateInfo::setSerialNumber(const GooString& serialNumber)
{
    serialNumber_ = GooString(serialNumber.toStr());
}
// The caller's EntityInfo is left moved-from.
void X509CertificateInfo::setSubjectInfo(EntityInfo&& subject) { subject_ = std::move(subject); }
void X509CertificateInfo::setIssuerInfo(EntityInfo&& issuer) { issuer_ = std::move(issuer); }
void X509CertificateInfo::setValidity(Validity validity) { validity_ = validity; }
void X509CertificateInfo::setHasPrivateKey(bool hasPrivateKey) { hasPrivateKey_ = hasPrivateKey; }

}  // namespace pdfhost
