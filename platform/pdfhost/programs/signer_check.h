// Why a certificate cannot sign, told by the host before it asks the
// plug-in, so that the user reads one message that says what to do.
#pragma once

#include <ctime>
#include <string>

#include "vexilcsp/plugin.h"

// "" when the personal store holds the certificate with a GOST key and a
// key link; else the reason and the next step.
std::string storeObjection(const std::string& thumbprint);

// "" when `now` lies within the certificate's validity; else when it begins
// or when it ended.
std::string validityObjection(const pdfhost::X509CertificateInfo& certificate, time_t now);
