// Inner workings of the store stand-in, shared by its source files.
#pragma once

#include <openssl/x509.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cryptoapi/wincrypt.h"
#include "vexilcsp/deleter.h"

namespace cryptoapi {

// One certificate file of a store folder, parsed once and then kept while
// neither it nor its key link changes.
struct CertEntry {
    std::string path;
    std::uint64_t generation = 0;  // new for every parse: a changed file gives a new entry
    std::vector<BYTE> der;
    Owned<X509, X509_free> x509;
    CERT_INFO info {};
    std::vector<BYTE> serial;  // least significant byte first
    std::string signatureOid;
    std::string keyOid;
    std::vector<BYTE> issuer;
    std::vector<BYTE> subject;
    std::vector<BYTE> publicKey;
    std::array<BYTE, 20> sha1 {};
    bool hasKeyLink = false;
    std::wstring keyContainer;  // path of the PEM private key
    std::string keyLinkName;    // NAME.keyprov, whether it exists or not
};

// An open store. It keeps itself alive while its handle is open, and every
// context taken from it keeps it alive after CertCloseStore.
struct StoreData {
    std::string folder;  // empty for a memory store
    bool inMemory = false;
    std::vector<std::shared_ptr<const CertEntry>> entries;
    std::vector<std::vector<BYTE>> crls;  // memory stores only, DER
    std::vector<std::vector<BYTE>> ocspResponses;  // memory stores only, OCSPResponse DER
    std::shared_ptr<StoreData> self;
};

struct ContextImpl : CERT_CONTEXT {
    std::atomic<int> references {1};
    std::shared_ptr<StoreData> store;
    std::size_t index = 0;
    std::shared_ptr<const CertEntry> entry;
};

// The store behind a handle this stand-in gave out (null for null).
const StoreData* storeOf(HCERTSTORE store);

// The entry behind a context made by this stand-in, or null.
const CertEntry* entryOf(PCCERT_CONTEXT context);
std::shared_ptr<const CertEntry> sharedEntryOf(PCCERT_CONTEXT context);

// A whole file; empty when it cannot be read.
std::vector<BYTE> readBytes(const std::string& path);

// $VEXILCSP_CSP_DIR, else ${XDG_DATA_HOME:-$HOME/.local/share}/vexilcsp/csp.
std::string storeRoot();

// Parses one certificate (DER or PEM) into an entry; null when it is not one.
std::shared_ptr<CertEntry> parseCertificate(const std::vector<BYTE>& bytes, const std::string& path);

// The certificates of one store folder ("MY", "ROOT", "CA") in name order;
// files that are not certificates are reported and skipped. Files unchanged
// since an earlier call give the entries parsed then. False (and the
// last error) when the folder cannot be read.
bool loadFolder(const std::string& name, std::vector<std::shared_ptr<const CertEntry>>& entries);

// A new context (one reference) for an entry of the store.
PCCERT_CONTEXT contextFor(const std::shared_ptr<StoreData>& store, std::size_t index);

}  // namespace cryptoapi
