// Certificate stores as folders of certificate files, and their contexts.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <optional>
#include <set>
#include <string>

#include "cryptoapi/file_cache.h"
#include "cryptoapi/openssl_support.h"
#include "store_internal.h"
#include "win32/wide_text.h"

namespace cryptoapi {

namespace {

namespace fs = std::filesystem;

std::string objectId(const ASN1_OBJECT* object)
{
    char text[128];
    // Dotted numeric form. The result is empty on failure or when the text does not fit in 128
    // bytes.
    const int n = OBJ_obj2txt(text, sizeof text, object, 1);
    return n > 0 && n < static_cast<int>(sizeof text) ? std::string(text) : std::string();
}

// The INTEGER's content octets as CryptoAPI keeps them: reversed, a leading
// zero octet included.
std::vector<BYTE> serialBytes(const ASN1_INTEGER* serial)
{
    const std::vector<BYTE> der = toDer(serial, i2d_ASN1_INTEGER);
    const unsigned char* p = der.data();
    long length = 0;
    int tag = 0, cls = 0;
    // Re-reads the DER header to reach the content octets; bit 0x80 of ASN1_get_object's result
    // marks an error. For serial 0x80 the DER is 02 02 00 80, the content is 00 80, and the
    // reversed result is 80 00.
    if (der.empty() || (ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(der.size())) & 0x80)) return {};
    std::vector<BYTE> content(p, p + length);
    std::reverse(content.begin(), content.end());
    return content;
}


// An open file descriptor, closed with its owner.
struct Descriptor {
    // A negative value means no descriptor, and nothing is closed.
    explicit Descriptor(int value) : fd(value) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
    const int fd;
};

// The longest first line a key link may have: a path, with room to spare.
constexpr std::size_t kMaxKeyLinkLine = 4096;

// The first line of a key link, read from a regular file only and never more
// than kMaxKeyLinkLine bytes of it, so that a link pointing at a device, a
// FIFO or a huge file neither blocks nor eats memory. Nothing when the file
// cannot serve as a link; a link that exists but does not serve is named on
// standard error, as unreadable certificate files are.
std::optional<std::string> readKeyLinkLine(const fs::path& link)
{
    // Non-blocking, so that opening a FIFO returns at once.
    const Descriptor file(::open(link.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    const int fd = file.fd;
    if (fd < 0) {
        // A missing link is normal and stays silent. Other open errors are reported.
        if (errno != ENOENT) std::fprintf(stderr, "Certificate store: ignoring %s: %s.\n", link.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    struct stat st {};
    // The FIFO opened without blocking is refused here, before any read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "Certificate store: ignoring %s: not a regular file.\n", link.c_str());
        return std::nullopt;
    }
    // One byte beyond the limit is read, to tell a first line of exactly kMaxKeyLinkLine bytes
    // from a longer one. EINTR retries, and end of file or an error stops.
    std::string text(kMaxKeyLinkLine + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    const std::size_t end = text.find('\n');
    // 4096 bytes with no newline are accepted whole; 4097 are refused.
    if (end == std::string::npos && got > kMaxKeyLinkLine) {
        std::fprintf(stderr, "Certificate store: ignoring %s: its first line is longer than %zu bytes.\n",
                     link.c_str(), kMaxKeyLinkLine);
        return std::nullopt;
    }
    if (end != std::string::npos) text.resize(end);
    return text;
}

// NAME.keyprov beside NAME.cer: its first line names the private-key file.
void readKeyLink(CertEntry& entry, const fs::path& certificate)
{
    fs::path link = certificate;
    link.replace_extension(".keyprov");
    // Set even when the link is absent, so the property query can name the file to create.
    entry.keyLinkName = link.filename().string();
    std::optional<std::string> line = readKeyLinkLine(link);
    if (!line) return;
    while (!line->empty() && (line->back() == '\r' || line->back() == ' ')) line->pop_back();
    fs::path key(*line);
    // A relative path counts from the certificate's folder.
    if (key.is_relative()) key = certificate.parent_path() / key;
    entry.hasKeyLink = true;
    // Normalised lexically only: no link is resolved and nothing is checked on disk.
    entry.keyContainer = utf8ToWide(key.lexically_normal().string());
}

ContextImpl* makeContext(const std::shared_ptr<StoreData>& store, std::size_t index)
{
    // The context points into the entry's der and info and holds the entry and store by
    // shared_ptr. It therefore stays valid after the store is closed.
    auto* context = new ContextImpl();
    const auto& entry = store->entries[index];
    context->dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    context->pbCertEncoded = const_cast<BYTE*>(entry->der.data());
    context->cbCertEncoded = static_cast<DWORD>(entry->der.size());
    context->pCertInfo = const_cast<CERT_INFO*>(&entry->info);
    context->hCertStore = store.get();
    context->store = store;
    context->index = index;
    context->entry = entry;
    return context;
}

StoreData* asStore(HCERTSTORE store) { return static_cast<StoreData*>(store); }

// What an entry was made from: the certificate file and its key link.
struct EntryStamp {
    FileStamp certificate;
    std::optional<FileStamp> keyLink;

    bool operator==(const EntryStamp&) const = default;
    // An entry is settled only when both of its files are.
    bool settled() const { return certificate.settled() && (!keyLink || keyLink->settled()); }
};

// Entries by certificate file, as the platform keeps opened stores in memory.
FileCache<CertEntry, std::string, EntryStamp>& entryCache()
{
    // Shared by all stores of the process.
    static FileCache<CertEntry, std::string, EntryStamp> cache;
    return cache;
}

// The stamp an entry of this file of the folder is kept under; nothing when
// the files cannot be told apart from their stamps (a key link that is not a
// regular file): such an entry is read again every time.
std::optional<EntryStamp> entryStamp(int folder, const std::string& name, const FileStamp& certificate)
{
    // Callers pass names ending in ".cer", which is replaced by ".keyprov".
    const std::string linkName = name.substr(0, name.size() - 4) + ".keyprov";
    const FileState link = stateAt(folder, linkName.c_str());
    if (link.kind == FileKind::other) return std::nullopt;
    // A missing link is stamped as nothing. Creating one later changes the stamp, and the cache
    // misses.
    return EntryStamp {certificate, link.kind == FileKind::regular ? std::optional(link.stamp) : std::nullopt};
}

void closeFolder(DIR* dir) { closedir(dir); }

}  // namespace

// An unreadable file gives an empty vector, which then fails to parse.
std::vector<BYTE> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const StoreData* storeOf(HCERTSTORE store) { return asStore(store); }

const CertEntry* entryOf(PCCERT_CONTEXT context)
{
    // Contexts are only ever made here; foreign ones have no store pointer.
    if (!context || !context->hCertStore) return nullptr;
    return static_cast<const ContextImpl*>(context)->entry.get();
}

std::shared_ptr<const CertEntry> sharedEntryOf(PCCERT_CONTEXT context)
{
    // Unlike entryOf, shares ownership, so the entry outlives the context.
    if (!context || !context->hCertStore) return nullptr;
    return static_cast<const ContextImpl*>(context)->entry;
}

}  // namespace cryptoapi

X509* certificateOf(const CERT_CONTEXT* context)
{
    // A store's context hands out its shared parsed certificate with one more reference, for the
    // caller's X509_free.
    if (const auto entry = cryptoapi::sharedEntryOf(context)) {
        X509* x509 = entry->x509.get();
        return X509_up_ref(x509) ? x509 : nullptr;
    }
    // Other contexts are parsed anew from their DER.
    if (!context || !context->pbCertEncoded) return nullptr;
    const unsigned char* p = context->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(context->cbCertEncoded));
    ERR_clear_error();
    return x509;
}

namespace cryptoapi {

// Searches VEXILCSP_CSP_DIR, then XDG_DATA_HOME, then HOME/.local/share. With HOME=/home/u the
// root is /home/u/.local/share/vexilcsp/csp. With none set, the path starts at "/vexilcsp".
std::string storeRoot()
{
    if (const char* dir = std::getenv("VEXILCSP_CSP_DIR"); dir && *dir) return dir;
    std::string data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) data = xdg;
    else if (const char* home = std::getenv("HOME")) data = std::string(home) + "/.local/share";
    return data + "/vexilcsp/csp";
}

std::shared_ptr<CertEntry> parseCertificate(const std::vector<BYTE>& bytes, const std::string& path)
{
    ensureGostEngine();  // GOST public keys are decoded as the certificate is parsed
    Owned<X509, X509_free> x509(readDerOrPem(bytes, d2i_X509, PEM_read_bio_X509));
    if (!x509) return nullptr;

    // Atomic, so every parse in any thread gets a distinct, increasing generation.
    static std::atomic<std::uint64_t> generations {0};
    auto entry = std::make_shared<CertEntry>();
    entry->path = path;
    entry->generation = ++generations;
    // Re-encoded from the parsed certificate, so PEM input is also kept as DER and duplicates
    // compare equal.
    entry->der = toDer(x509.get(), i2d_X509);
    unsigned int length = 0;
    X509_digest(x509.get(), EVP_sha1(), entry->sha1.data(), &length);
    entry->serial = serialBytes(X509_get0_serialNumber(x509.get()));
    entry->signatureOid = objectId(X509_get0_tbs_sigalg(x509.get())->algorithm);
    entry->issuer = toDer(X509_get_issuer_name(x509.get()), i2d_X509_NAME);
    entry->subject = toDer(X509_get_subject_name(x509.get()), i2d_X509_NAME);
    ASN1_OBJECT* keyAlgorithm = nullptr;
    const unsigned char* key = nullptr;
    int keyLength = 0;
    // When the key cannot be read, keyOid and publicKey stay empty and the OID pointer below is
    // null.
    if (X509_PUBKEY_get0_param(&keyAlgorithm, &key, &keyLength, nullptr, X509_get_X509_PUBKEY(x509.get()))) {
        entry->keyOid = objectId(keyAlgorithm);
        entry->publicKey.assign(key, key + keyLength);
    }

    // CERT_INFO points into the entry's own vectors and strings. They must not change after this,
    // or the pointers dangle.
    CERT_INFO& info = entry->info;
    // X509_get_version gives 0 for v1, matching CryptoAPI's numbering.
    info.dwVersion = static_cast<DWORD>(X509_get_version(x509.get()));
    info.SerialNumber = {static_cast<DWORD>(entry->serial.size()), entry->serial.data()};
    info.SignatureAlgorithm.pszObjId = entry->signatureOid.empty() ? nullptr : entry->signatureOid.data();
    info.Issuer = {static_cast<DWORD>(entry->issuer.size()), entry->issuer.data()};
    info.Subject = {static_cast<DWORD>(entry->subject.size()), entry->subject.data()};
    info.NotBefore = asn1TimeToFileTime(X509_get0_notBefore(x509.get()));
    info.NotAfter = asn1TimeToFileTime(X509_get0_notAfter(x509.get()));
    info.SubjectPublicKeyInfo.Algorithm.pszObjId = entry->keyOid.empty() ? nullptr : entry->keyOid.data();
    info.SubjectPublicKeyInfo.PublicKey = {static_cast<DWORD>(entry->publicKey.size()), entry->publicKey.data(), 0};
    entry->x509 = std::move(x509);
    return entry;
}

bool loadFolder(const std::string& name, std::vector<std::shared_ptr<const CertEntry>>& entries)
{
    ensureGostEngine();
    const std::string folder = (fs::path(storeRoot()) / name).string();
    Owned<DIR, closeFolder> dir(opendir(folder.c_str()));
    if (!dir) {
        // Any error other than EACCES is reported as not found.
        SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* item = readdir(dir.get())) {
        const std::string_view itemName(item->d_name);
        // Only names longer than ".cer" that end in ".cer", matched by case.
        if (itemName.size() > 4 && itemName.ends_with(".cer")) names.emplace_back(itemName);
    }
    std::sort(names.begin(), names.end());  // byte order of the names
    std::set<std::string> present;
    bool added = false;
    for (const auto& fileName : names) {
        // Stamped before reading: a change while reading misses next time.
        const FileState certificate = stateAt(dirfd(dir.get()), fileName.c_str());
        // Non-regular names are skipped and not recorded as present.
        if (certificate.kind != FileKind::regular) continue;
        const auto stamp = entryStamp(dirfd(dir.get()), fileName, certificate.stamp);
        const std::string file = folder + "/" + fileName;
        // Recorded before parsing, so pruning keeps the cache's view of every regular file now in
        // the folder.
        present.insert(file);
        if (stamp) {
            // A hit reuses the shared entry as it stands, generation included.
            if (auto kept = entryCache().find(file, *stamp)) {
                entries.push_back(std::move(kept));
                continue;
            }
        }
        auto entry = parseCertificate(readBytes(file), file);
        if (!entry) {
            // Drops any stale entry for a file that no longer parses.
            entryCache().erase(file);
            std::fprintf(stderr, "Certificate store: skipping %s: not a certificate.\n", file.c_str());
            continue;
        }
        readKeyLink(*entry, file);
        // Unsettled files and files without a stamp are read and parsed again on every load.
        if (stamp && stamp->settled()) {
            entryCache().put(file, *stamp, entry);
            added = true;
        }
        entries.push_back(std::move(entry));
    }
    // A store whose files come and go under new names would otherwise keep
    // every one it ever saw; the cache grows only here, so pruning here bounds it.
    if (added) entryCache().keepOnly(folder + "/", present);
    return true;
}

PCCERT_CONTEXT contextFor(const std::shared_ptr<StoreData>& store, std::size_t index)
{
    return makeContext(store, index);
}

}  // namespace cryptoapi

using namespace cryptoapi;

HCERTSTORE CertOpenStore(LPCSTR storeProvider, DWORD /*encodingType*/, HCRYPTPROV /*prov*/, DWORD flags,
                         const void* para)
{
    // Memory stores start empty and are the only writable ones.
    if (storeProvider == CERT_STORE_PROV_MEMORY) {
        auto store = std::make_shared<StoreData>();
        store->inMemory = true;
        store->self = store;
        return store.get();
    }
    // Only the current user's system stores, by wide name.
    if (storeProvider != CERT_STORE_PROV_SYSTEM_W || !para || !(flags & CERT_SYSTEM_STORE_CURRENT_USER)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::wstring name(static_cast<const wchar_t*>(para));
    if (name != L"MY" && name != L"ROOT" && name != L"CA") {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    auto store = std::make_shared<StoreData>();
    // The wide name is narrowed character by character. Only the three ASCII names reach here.
    if (!loadFolder(std::string(name.begin(), name.end()), store->entries)) return nullptr;
    // self keeps the store alive until CertCloseStore. The handle is the raw pointer.
    store->self = store;
    return store.get();
}

BOOL CertCloseStore(HCERTSTORE store, DWORD /*flags*/)
{
    if (!store) return TRUE;
    // Contexts still held keep the data alive.
    asStore(store)->self.reset();
    return TRUE;
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT prev)
{
    StoreData* data = asStore(store);
    if (!data || !data->self) {
        // prev is freed on every path, error included.
        if (prev) CertFreeCertificateContext(prev);
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Enumeration resumes after prev's index, so prev must come from this store.
    const std::size_t next = prev ? static_cast<const ContextImpl*>(prev)->index + 1 : 0;
    if (prev) CertFreeCertificateContext(prev);
    if (next >= data->entries.size()) {
        SetLastError(CRYPT_E_NOT_FOUND);
        return nullptr;
    }
    return makeContext(data->self, next);
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD /*encodingType*/, DWORD /*findFlags*/,
                                          DWORD findType, const void* findPara, PCCERT_CONTEXT prev)
{
    StoreData* data = asStore(store);
    // The index is read before the free, which may delete prev.
    const std::size_t start = prev ? static_cast<const ContextImpl*>(prev)->index + 1 : 0;
    if (prev) CertFreeCertificateContext(prev);
    if (!data || !data->self) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Only SHA-1 hash search is served.
    if (findType != CERT_FIND_SHA1_HASH || !findPara) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const auto* hash = static_cast<const CRYPT_HASH_BLOB*>(findPara);
    // A blob that is not 20 bytes finds nothing.
    if (hash->cbData == 20 && hash->pbData) {
        for (std::size_t i = start; i < data->entries.size(); ++i) {
            if (std::memcmp(data->entries[i]->sha1.data(), hash->pbData, 20) == 0) return makeContext(data->self, i);
        }
    }
    SetLastError(CRYPT_E_NOT_FOUND);
    return nullptr;
}

namespace {

StoreData* writableStore(HCERTSTORE store, const BYTE* encoded, DWORD length)
{
    StoreData* data = asStore(store);
    if (!data || !data->self) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!encoded || length == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Folder stores refuse writes. Handle and argument faults are reported before this.
    if (!data->inMemory) {
        SetLastErrorDetail(ERROR_ACCESS_DENIED, ("the store " + data->folder + " is read-only").c_str());
        return nullptr;
    }
    return data;
}

}  // namespace

BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD /*encodingType*/, const BYTE* encoded, DWORD length,
                                      DWORD /*addDisposition*/, PCCERT_CONTEXT* certContext)
{
    if (certContext) *certContext = nullptr;
    StoreData* data = writableStore(store, encoded, length);
    if (!data) return FALSE;
    // Entries added in memory have no file path.
    auto entry = parseCertificate(std::vector<BYTE>(encoded, encoded + length), "");
    if (!entry) {
        SetLastErrorDetail(CRYPT_E_BAD_ENCODE, "the certificate given is neither DER nor PEM");
        return FALSE;
    }
    std::size_t index = 0;
    while (index < data->entries.size() && data->entries[index]->der != entry->der) ++index;
    if (index == data->entries.size()) data->entries.push_back(std::move(entry));
    if (certContext) *certContext = makeContext(data->self, index);
    return TRUE;
}

BOOL CertAddEncodedCRLToStore(HCERTSTORE store, DWORD /*encodingType*/, const BYTE* encoded, DWORD length,
                              DWORD /*addDisposition*/, const void** crlContext)
{
    // Returning a CRL context is not served.
    if (crlContext) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    StoreData* data = writableStore(store, encoded, length);
    if (!data) return FALSE;
    const unsigned char* p = encoded;
    Owned<X509_CRL, X509_CRL_free> crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(length)));
    if (!crl) {
        SetLastErrorDetail(CRYPT_E_BAD_ENCODE, ("the revocation list given is not DER: " + takeOpenSslErrors()).c_str());
        return FALSE;
    }
    std::vector<BYTE> der = toDer(crl.get(), i2d_X509_CRL);
    // Kept as re-encoded DER, so the same list given twice is stored once.
    if (std::find(data->crls.begin(), data->crls.end(), der) == data->crls.end()) data->crls.push_back(std::move(der));
    return TRUE;
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context)
{
    // Duplicating returns the same pointer with one more reference.
    if (context) ++static_cast<ContextImpl*>(const_cast<CERT_CONTEXT*>(context))->references;
    return context;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT context)
{
    if (!context) return TRUE;
    auto* impl = static_cast<ContextImpl*>(const_cast<CERT_CONTEXT*>(context));
    // The last free deletes the context. The entry and store live on while other shared_ptrs hold
    // them.
    if (--impl->references == 0) delete impl;
    return TRUE;
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, void* data, DWORD* dataLength)
{
    // Foreign contexts have no entry and are refused.
    const CertEntry* entry = entryOf(context);
    if (!entry || !dataLength) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The property's bytes; pointers inside a record are fixed up once it is
    // in the caller's buffer.
    std::vector<BYTE> value;
    std::size_t containerBytes = 0;
    static const std::wstring provider = L"GOST R 34.10-2012 provider";
    if (propId == CERT_SHA1_HASH_PROP_ID) {
        value.assign(entry->sha1.begin(), entry->sha1.end());
    } else if (propId == CERT_KEY_PROV_INFO_PROP_ID && entry->hasKeyLink) {
        // The record, then its strings, in one block as the platform does.
        containerBytes = (entry->keyContainer.size() + 1) * sizeof(wchar_t);
        const std::size_t nameBytes = (provider.size() + 1) * sizeof(wchar_t);
        // Layout: the record, then the container name, then the provider name.
        value.resize(sizeof(CRYPT_KEY_PROV_INFO) + containerBytes + nameBytes);
        std::memcpy(value.data() + sizeof(CRYPT_KEY_PROV_INFO), entry->keyContainer.c_str(), containerBytes);
        std::memcpy(value.data() + sizeof(CRYPT_KEY_PROV_INFO) + containerBytes, provider.c_str(), nameBytes);
    } else if (propId == CERT_KEY_PROV_INFO_PROP_ID && !entry->keyLinkName.empty()) {
        // Names the file that would link a key, for the user to create.
        SetLastErrorDetail(CRYPT_E_NOT_FOUND, entry->keyLinkName.c_str());
        return FALSE;
    } else {
        SetLastError(CRYPT_E_NOT_FOUND);
        return FALSE;
    }

    const DWORD needed = static_cast<DWORD>(value.size());
    // A null buffer asks only for the size.
    if (!data) {
        *dataLength = needed;
        return TRUE;
    }
    if (*dataLength < needed) {
        *dataLength = needed;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    std::memcpy(data, value.data(), value.size());
    // The record's pointers are set only after copying, so they point into the caller's buffer.
    // Pointers into value would dangle.
    if (propId == CERT_KEY_PROV_INFO_PROP_ID) {
        // Provider type GOST, no flags or parameters, key spec 1 (AT_KEYEXCHANGE).
        auto* text = static_cast<BYTE*>(data) + sizeof(CRYPT_KEY_PROV_INFO);
        *static_cast<CRYPT_KEY_PROV_INFO*>(data) =
            CRYPT_KEY_PROV_INFO {reinterpret_cast<LPWSTR>(text), reinterpret_cast<LPWSTR>(text + containerBytes),
                                 PROV_GOST_2012_256, 0, 0, nullptr, 1};
    }
    *dataLength = needed;
    return TRUE;
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, DWORD /*flags*/, const void* data)
{
    const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(data);
    if (!entryOf(context) || !blob || !blob->pbData || blob->cbData == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    StoreData* store = static_cast<const ContextImpl*>(context)->store.get();
    // Only OCSP responses, and only on memory stores.
    if (propId != CERT_OCSP_RESPONSE_PROP_ID || !store || !store->inMemory) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    std::vector<BYTE> response(blob->pbData, blob->pbData + blob->cbData);
    // Kept on the store, not the certificate, and a byte-identical response is stored once.
    if (std::find(store->ocspResponses.begin(), store->ocspResponses.end(), response) == store->ocspResponses.end())
        store->ocspResponses.push_back(std::move(response));
    return TRUE;
}
