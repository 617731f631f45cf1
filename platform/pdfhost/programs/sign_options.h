// pdfhost-sign's command line.
#pragma once

#include <optional>
#include <string>

// Where the stamp goes: a page (from 1) and a rectangle in points.
struct StampPlace {
    int page = 1;
    double x = 0, y = 0, width = 0, height = 0;
};

struct SignOptions {
    enum class Action { sign, listCertificates, help, version };
    Action action = Action::sign;
    std::string certId;
    std::optional<std::string> tspUrl;
    long long targetSize = 0;  // 0: the default for the signature type
    std::optional<StampPlace> stamp;
    std::string field;  // empty: a fresh "SignatureN"
    std::string reason;
    std::string location;
    std::string contact;
    std::string input;
    std::string output;
};

// Throws UsageError for a command line that cannot be run.
SignOptions parseSignOptions(int argc, char** argv);

void printSignUsage();
