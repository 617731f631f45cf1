// Loopback services for the demonstration: a CRL server over a folder (its
// /aia/ path serves the certificates of CRL_DIR/../aia), a time-stamp
// authority and an OCSP responder over the CA databases of the PKI that
// CRL_DIR belongs to (CRL_DIR/..; see tests/pki/make-test-pki.sh). Writes the
// CRL base address, the time-stamp URL and the OCSP URL, one per line, to
// URL_FILE, then serves until standard input closes, SIGTERM or a time limit.
//
//   test_services CRL_DIR TSA_CERT_PEM TSA_KEY_PEM URL_FILE [SECONDS]
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "http_server.h"
#include "ocsp_responder.h"
#include "test_support.h"
#include "tsa_server.h"

namespace {

volatile sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fputs("usage: test_services CRL_DIR TSA_CERT_PEM TSA_KEY_PEM URL_FILE [SECONDS]\n", stderr);
        return 2;
    }
    const std::string crlDir = argv[1];
    const int seconds = argc > 5 ? std::atoi(argv[5]) : 600;
    signal(SIGTERM, requestStop);
    signal(SIGINT, requestStop);

    const std::string pkiDir = crlDir + "/..";
    testsupport::HttpServer crl([&](const testsupport::HttpRequest& request) -> testsupport::HttpReply {
        const bool issuer = request.path.rfind("/aia/", 0) == 0;
        const std::string file = (issuer ? pkiDir : crlDir) + request.path;
        if (request.path.find("..") != std::string::npos || !testsupport::fileExists(file))
            return {404, "text/plain", issuer ? "no such certificate" : "no such CRL"};
        return {200, issuer ? "application/pkix-cert" : "application/pkix-crl", testsupport::readFile(file)};
    });
    testsupport::TimeStampAuthority tsa(argv[2], argv[3]);
    testsupport::OcspResponder ocsp(pkiDir);
    ocsp.setValidity(3600);
    {
        std::ofstream out(argv[4], std::ios::trunc);
        out << crl.url() << "\n" << tsa.url() << "\n" << ocsp.url() << "\n";
    }
    const std::time_t deadline = std::time(nullptr) + seconds;
    while (!stopRequested && std::time(nullptr) < deadline) {
        pollfd in {0, POLLIN, 0};
        if (::poll(&in, 1, 500) > 0) {
            char buffer[64];
            if (::read(0, buffer, sizeof buffer) <= 0) break;  // the caller went away
        }
    }
    return 0;
}
