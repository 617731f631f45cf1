/*
 * Turns the pdfhost-sign command line into SignOptions with getopt_long, checking each value as it
 * is read and throwing UsageError with a message on any wrong input. --help and --version return
 * at once, and the remaining arguments are not checked. --list-certs must come without files.
 * Signing needs --cert and exactly two files, input then output. printSignUsage prints the
 * matching help text.
 */
#include "sign_options.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host_program.h"

namespace {

// Caps --target-size at 1 GiB.
constexpr long long kMaxTargetSize = 1LL << 30;

// Long-only codes start at 256, above any single-byte short option character, so they cannot clash
// with 'c', 'x' and the others.
enum LongOnly { optReason = 256, optLocation, optContact, optListCerts };

const option kOptions[] = {
    {"cert", required_argument, nullptr, 'c'},
    {"xlong", required_argument, nullptr, 'x'},
    {"target-size", required_argument, nullptr, 't'},
    {"stamp", required_argument, nullptr, 's'},
    {"field", required_argument, nullptr, 'f'},
    {"reason", required_argument, nullptr, optReason},
    {"location", required_argument, nullptr, optLocation},
    {"contact", required_argument, nullptr, optContact},
    {"list-certs", no_argument, nullptr, optListCerts},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

long long parseTargetSize(const std::string& text)
{
    char* end = nullptr;
    // Empty text, trailing characters ("8k"), zero, negatives and anything over the cap are all
    // rejected. A strtoll overflow clamps to LLONG_MAX, which the cap also rejects.
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end || value <= 0 || value > kMaxTargetSize)
        throw UsageError(format(tr("--target-size takes a positive number of bytes, not \"%s\""), text.c_str()));
    return value;
}

StampPlace parseStamp(const std::string& text)
{
    StampPlace place;
    char extra = 0;
    // The trailing %c makes extra text count as a sixth conversion: "1:10,10,100,50" passes, while
    // "1:10,10,100,50x" fails. The negated comparisons also reject NaN sizes.
    if (std::sscanf(text.c_str(), "%d:%lf,%lf,%lf,%lf%c", &place.page, &place.x, &place.y, &place.width,
                    &place.height, &extra) != 5 ||
        place.page < 1 || !(place.width > 0) || !(place.height > 0))
        throw UsageError(
            format(tr("--stamp takes PAGE:X,Y,W,H (points, width and height positive), not \"%s\""), text.c_str()));
    return place;
}

}  // namespace

void printSignUsage()
{
    std::fputs(tr("Usage: pdfhost-sign --cert THUMBPRINT [OPTION]... IN.pdf OUT.pdf\n"
                  "  or:  pdfhost-sign --list-certs\n"
                  "Sign IN.pdf through the signing plug-in and write the signed copy to OUT.pdf.\n"
                  "\n"
                  "  -c, --cert=THUMBPRINT    the signer's certificate (SHA-1, 40 hex digits)\n"
                  "  -x, --xlong=TSP_URL      a CAdES-X Long Type 1 signature stamped by this\n"
                  "                           time-stamp service (default: CAdES-BES)\n"
                  "  -t, --target-size=BYTES  room reserved for the signature\n"
                  "  -s, --stamp=PAGE:X,Y,W,H draw the default stamp there (points)\n"
                  "  -f, --field=NAME         name of the new signature field, or an existing\n"
                  "                           empty signature field to sign\n"
                  "      --reason=TEXT        why the document is signed\n"
                  "      --location=TEXT      where it is signed\n"
                  "      --contact=TEXT       how to reach the signer\n"
                  "      --list-certs         list the certificates that can sign, then exit\n"
                  "  -h, --help               show this help, then exit\n"
                  "  -V, --version            show the version, then exit\n"
                  "\n"
                  "Exit status: 0 signed, 1 failure, 2 wrong command line.\n"),
               stdout);
}

SignOptions parseSignOptions(int argc, char** argv)
{
    SignOptions options;
    // opterr = 0 silences getopt's own messages. The leading ':' in the option string makes a
    // missing value return ':' rather than '?', so the two errors get different messages.
    opterr = 0;
    optind = 0;  // a fresh scan, also when called more than once
    for (;;) {
        const int c = getopt_long(argc, argv, ":c:x:t:s:f:hV", kOptions, nullptr);
        if (c == -1) break;
        switch (c) {
        case 'c': options.certId = optarg; break;
        case 'x': options.tspUrl = optarg; break;
        case 't': options.targetSize = parseTargetSize(optarg); break;
        case 's': options.stamp = parseStamp(optarg); break;
        case 'f':
            options.field = optarg;
            // A period is refused because it separates the parts of a fully qualified PDF field
            // name.
            if (options.field.empty() || options.field.find('.') != std::string::npos)
                throw UsageError(format(tr("--field takes a name without periods, not \"%s\""), optarg));
            break;
        case optReason: options.reason = optarg; break;
        case optLocation: options.location = optarg; break;
        case optContact: options.contact = optarg; break;
        case optListCerts: options.action = SignOptions::Action::listCertificates; break;
        // Help and version return before any file checks, so options after them are never read.
        case 'h': options.action = SignOptions::Action::help; return options;
        case 'V': options.action = SignOptions::Action::version; return options;
        case ':': throw UsageError(missingValueMessage(argv));
        default: throw UsageError(unknownOptionMessage(argv));
        }
    }
    // With GNU getopt's default permutation the operands end up after optind wherever they stood
    // on the line.
    const std::vector<std::string> files(argv + optind, argv + argc);
    if (options.action == SignOptions::Action::listCertificates) {
        if (!files.empty()) throw UsageError(format(tr("--list-certs takes no file, not \"%s\""), files[0].c_str()));
        return options;
    }
    // The certificate is checked before the operand count, so a line lacking both reports the
    // missing certificate.
    if (options.certId.empty()) throw UsageError(tr("no certificate: give --cert THUMBPRINT (see --list-certs)"));
    if (files.size() < 2) throw UsageError(tr("missing operand: IN.pdf and OUT.pdf are needed"));
    if (files.size() > 2) throw UsageError(format(tr("one output file only, not also \"%s\""), files[2].c_str()));
    options.input = files[0];
    options.output = files[1];
    return options;
}
