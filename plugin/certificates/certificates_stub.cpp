/*
 * Build without certificate access: every listing is empty and every lookup finds nothing.
 */
#include "frame/crypto_pro_plugin.h"

std::vector<std::unique_ptr<X509CertificateInfo>> CryptoProPlugin::getCertificates(bool) { return {}; }

std::unique_ptr<X509CertificateInfo> CryptoProPlugin::getCertificate(const char*) { return nullptr; }
