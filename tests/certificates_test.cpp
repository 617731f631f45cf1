// The personal store over the generated GOST test PKI: listing, lookup,
// the key table and the certificate descriptions.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "certificates/certificates.h"
#include "frame/crypto_pro_plugin.h"
#include "test_support.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TestStore;

using Context = std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)>;

// Whether the 2001 case is present is decided by whether the generated PKI holds its certificate
// file. The tests that expect that certificate add it only when this is true, so the expected
// lists match what was actually generated.
bool engineHasGost2001() { return testsupport::fileExists(testsupport::pkiDir() + "/csp/MY/03-gost2001.cer"); }

// The result keeps the list's order, so comparing it with an expected vector checks the order as
// well as the names.
std::vector<std::string> commonNames(const std::vector<std::unique_ptr<pdfhost::X509CertificateInfo>>& list)
{
    std::vector<std::string> names;
    for (const auto& info : list) names.push_back(info->getSubjectInfo().commonName);
    return names;
}

// The same plugin object is reused after the store variable is changed inside a test, so the
// folder is not fixed when the plugin is built. SetUp clears the language so that messages compare
// against the English text.
class CertificatesTest : public testing::Test {
protected:
    void SetUp() override { testsupport::useLanguage(""); }
    CryptoProPlugin plugin;
    ScopedEnv store {"VEXILCSP_CSP_DIR", testsupport::pkiDir() + "/csp"};
};

// The expected order is the store order. The 2001 certificate sits third and only appears when the
// PKI has it; the others follow unchanged.
TEST_F(CertificatesTest, ListsEveryCertificateInStoreOrder)
{
    std::vector<std::string> want = {"Иванов Иван Иванович", "Петров Пётр"};
    if (engineHasGost2001()) want.push_back("Сидоров ГОСТ 2001");
    want.insert(want.end(), {"RSA Signer", "Без ключа", "Просроченный", "Будущий"});
    EXPECT_EQ(commonNames(plugin.getCertificates(false)), want);
}

// "RSA Signer" has a key but is not GOST, and "Без ключа" is GOST without a key link; both are
// dropped. The expired and the not-yet-valid certificates stay in the list.
TEST_F(CertificatesTest, OnlyUsableKeepsGostCertificatesWithKeyLinks)
{
    // RSA with a key and GOST without a link are left out; validity does not count.
    std::vector<std::string> want = {"Иванов Иван Иванович", "Петров Пётр"};
    if (engineHasGost2001()) want.push_back("Сидоров ГОСТ 2001");
    want.insert(want.end(), {"Просроченный", "Будущий"});
    EXPECT_EQ(commonNames(plugin.getCertificates(true)), want);
}

// Three stores are tested: an empty folder lists nothing and prints nothing; a missing folder
// prints one open failure per call plus the not-found line; a damaged folder skips the unreadable
// file with one message and still lists the good certificate.
TEST_F(CertificatesTest, EmptyMissingAndDamagedStores)
{
    {
        TestStore empty;
        ScopedEnv dir("VEXILCSP_CSP_DIR", empty.root());
        testing::internal::CaptureStderr();
        EXPECT_TRUE(plugin.getCertificates(false).empty());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    {
        testsupport::TempDir noStore;
        ScopedEnv dir("VEXILCSP_CSP_DIR", noStore.path());
        testing::internal::CaptureStderr();
        EXPECT_TRUE(plugin.getCertificates(false).empty());
        EXPECT_EQ(plugin.getCertificate("0000000000000000000000000000000000000000"), nullptr);
        // There are two CertOpenStore lines because both the listing and the lookup open the
        // store. Only the lookup adds "can't find a certificate".
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "CertOpenStore() failed: 2.\nCertOpenStore() failed: 2.\nError: can't find a certificate.\n");
    }
    {
        TestStore damaged;
        damaged.write("MY/00-junk.cer", "this is not a certificate");
        damaged.addMy("csp/MY/02-gost512.cer", "02-gost512");
        ScopedEnv dir("VEXILCSP_CSP_DIR", damaged.root());
        testing::internal::CaptureStderr();
        EXPECT_EQ(commonNames(plugin.getCertificates(false)), std::vector<std::string> {"Петров Пётр"});
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(damaged.root() + "/MY/00-junk.cer"), std::string::npos) << err;
        // Exactly one newline means the junk file produced the only message, and the good
        // certificate was read silently.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

// Each hostile case gets its own copy of the signer certificate whose key link, if read naively,
// would block or never end. The listing must still show all four certificates, and the usable list
// must keep only the well-linked one.
TEST_F(CertificatesTest, HostileKeyLinksNeitherBlockNorFillMemory)
{
    TestStore store;
    store.addMy("csp/MY/02-gost512.cer", "00-good");
    // A device without end, a FIFO nobody writes to, and a first line of
    // 300 MB (a sparse file: no disk is used).
    struct Case {
        const char* name;
        std::function<void(const std::string& link)> make;
        const char* said;
    } cases[] = {
        {"10-zero", [](const std::string& link) { ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0); },
         "not a regular file"},
        {"11-fifo", [](const std::string& link) { ASSERT_EQ(::mkfifo(link.c_str(), 0600), 0); }, "not a regular file"},
        {"12-long",
         [](const std::string& link) {
             testsupport::writeFile(link, "k");
             // 300u << 20 is 300 × 1,048,576 = 314,572,800 bytes. The file starts with "k" and
             // then holds zero bytes with no newline, so its first line is far longer than the
             // 4096-byte limit.
             std::filesystem::resize_file(link, 300u << 20);
         },
         "its first line is longer than 4096 bytes"},
    };
    for (const auto& c : cases) {
        store.addMy("csp/MY/01-gost256.cer", c.name, false);
        // The link file is made at the path the store reads for this certificate's key: the same
        // base name with ".keyprov" in MY.
        c.make(store.root() + "/MY/" + c.name + ".keyprov");
    }
    ScopedEnv dir("VEXILCSP_CSP_DIR", store.root());
    testing::internal::CaptureStderr();
    // Four is the good certificate plus the three hostile ones, since listing without the usable
    // filter does not open key links.
    EXPECT_EQ(commonNames(plugin.getCertificates(false)).size(), 4u);
    EXPECT_EQ(commonNames(plugin.getCertificates(true)), std::vector<std::string> {"Петров Пётр"});
    const std::string err = testing::internal::GetCapturedStderr();
    for (const auto& c : cases) {
        // Each rejected link must be named by its full path, followed by the reason the case
        // expects.
        const std::string line = "Certificate store: ignoring " + store.root() + "/MY/" + c.name + ".keyprov: " + c.said;
        EXPECT_NE(err.find(line), std::string::npos) << err;
    }
}

// Lookup takes a 40-character hexadecimal thumbprint. Case does not matter, and text after the
// first 40 characters is ignored. A separator, a short id, an empty id or an unknown id each give
// the not-found line.
TEST_F(CertificatesTest, LookupByThumbprint)
{
    const auto list = plugin.getCertificates(false);
    ASSERT_GE(list.size(), 2u);
    const std::string id = list[1]->getNickName().toStr();
    // 40 hexadecimal characters are the 20 bytes of the thumbprint.
    ASSERT_EQ(id.size(), 40u);
    std::string lower = id;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The spaced form is 60 characters long: 20 pairs, each followed by a space. Its first 40
    // characters hold only 13 full pairs and one digit, mixed with spaces, so it cannot match.
    std::string spaced;  // "AB CD EF ..." cut to 40 characters
    for (std::size_t i = 0; i < id.size(); i += 2) spaced += id.substr(i, 2) + " ";

    struct Case {
        std::string id;
        bool found;
    } cases[] = {
        {id, true},
        {lower, true},
        {id + "trailing text", true},
        {id.substr(0, 10) + ":" + id.substr(11), false},
        {spaced, false},
        {id.substr(0, 39), false},
        {"", false},
        {std::string(40, '0'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // An exact-size heap copy, so that reading past its end shows under ASan.
        std::unique_ptr<char[]> copy(new char[c.id.size() + 1]);
        std::memcpy(copy.get(), c.id.c_str(), c.id.size() + 1);
        testing::internal::CaptureStderr();
        auto info = plugin.getCertificate(copy.get());
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.found) {
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->getNickName().toStr(), id);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(info, nullptr);
            // Every miss, including the empty id, prints the same single English line.
            EXPECT_EQ(err, "Error: can't find a certificate.\n");
        }
    }
    testing::internal::CaptureStderr();
    // A null id must return null without crashing. Its stderr is captured only to keep the test
    // output quiet and is not checked.
    EXPECT_EQ(plugin.getCertificate(nullptr), nullptr);
    testing::internal::GetCapturedStderr();
}

TEST_F(CertificatesTest, NotFoundLineIsTranslated)
{
    testsupport::useLanguage("ru");
    testing::internal::CaptureStderr();
    EXPECT_EQ(plugin.getCertificate("zz"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Ошибка: не удалось найти сертификат.\n");
    // The language is reset so that later checks in this process see English again. EXPECT
    // failures do not stop the test, so this line always runs.
    testsupport::useLanguage("");
}

// Finds a certificate of the PKI store by its common name.
Context findByName(CryptoProPlugin& plugin, const std::string& name)
{
    // A nickname is turned into a context through findCertificate. The returned Context releases
    // that reference with CertFreeCertificateContext; an empty Context means no certificate had
    // that common name.
    for (const auto& info : plugin.getCertificates(false)) {
        if (info->getSubjectInfo().commonName == name)
            return Context(findCertificate(info->getNickName().c_str()), &CertFreeCertificateContext);
    }
    return Context(nullptr, &CertFreeCertificateContext);
}

// The digest comes from the certificate's public-key algorithm. The RSA certificate has no entry
// and gets null.
TEST_F(CertificatesTest, DigestFromTheGostKeyTable)
{
    struct Case {
        const char* name;
        const char* digest;
    } cases[] = {
        {"Иванов Иван Иванович", "1.2.643.7.1.1.2.2"},
        {"Петров Пётр", "1.2.643.7.1.1.2.3"},
        {"Сидоров ГОСТ 2001", "1.2.643.2.2.9"},
        {"RSA Signer", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Context context = findByName(plugin, c.name);
        // Only the 2001 case may be skipped, and only when the PKI lacks it. Any other missing
        // certificate fails at the next assertion.
        if (!context && std::string(c.name) == "Сидоров ГОСТ 2001" && !engineHasGost2001()) continue;
        ASSERT_TRUE(context);
        const char* digest = certificateHashOid(context.get());
        if (c.digest) {
            ASSERT_NE(digest, nullptr);
            EXPECT_STREQ(digest, c.digest);
        } else {
            EXPECT_EQ(digest, nullptr);
        }
    }

    // A context whose key algorithm is absent, or unknown in one character.
    CERT_INFO info {};
    // With a zeroed CERT_INFO the algorithm pointer is null, and the lookup must return null
    // rather than dereference it.
    CERT_CONTEXT bare {X509_ASN_ENCODING, nullptr, 0, &info, nullptr};
    EXPECT_EQ(certificateHashOid(&bare), nullptr);
    // One character more than a known algorithm must not match, so the table is compared on the
    // whole string, not on a prefix.
    char almost[] = "1.2.643.7.1.1.1.20";
    info.SubjectPublicKeyInfo.Algorithm.pszObjId = almost;
    EXPECT_EQ(certificateHashOid(&bare), nullptr);
    char exact[] = "1.2.643.7.1.1.1.2";
    info.SubjectPublicKeyInfo.Algorithm.pszObjId = exact;
    // The exact algorithm gives the same digest the "Петров Пётр" certificate got above, even on a
    // bare context with no encoded bytes.
    EXPECT_STREQ(certificateHashOid(&bare), "1.2.643.7.1.1.2.3");
}

// The first certificate fills every subject field. The distinguished name stays empty, and for the
// issuer only the common name is read.
TEST_F(CertificatesTest, DescriptionFillsEveryField)
{
    auto list = plugin.getCertificates(false);
    ASSERT_FALSE(list.empty());
    const pdfhost::X509CertificateInfo& full = *list[0];
    const auto& s = full.getSubjectInfo();
    EXPECT_EQ(s.commonName, "Иванов Иван Иванович");
    EXPECT_EQ(s.distinguishedName, "");
    EXPECT_EQ(s.email, "ivanov@example.ru");
    EXPECT_EQ(s.organization, "ООО «Ромашка»");
    EXPECT_EQ(s.locality, "Москва");
    EXPECT_EQ(s.surname, "Иванов");
    EXPECT_EQ(s.givenName, "Иван Иванович");
    EXPECT_EQ(s.title, "Директор");
    EXPECT_EQ(s.inn, "7701234567");
    EXPECT_EQ(s.ogrn, "1027700132195");  // OGRN wins over OGRNIP
    EXPECT_EQ(s.snils, "12345678901");
    const auto& i = full.getIssuerInfo();
    EXPECT_EQ(i.commonName, "Тестовый УЦ");
    EXPECT_EQ(i.organization, "");  // only the issuer's common name is read
    EXPECT_EQ(i.distinguishedName, "");
    EXPECT_EQ(full.getSerialNumber().toStr(), "00A1B2C3");  // leading zero octet kept
    EXPECT_TRUE(full.getHasPrivateKey());

    // The second certificate has only an OGRNIP, and it is reported in the ogrn field. It has no
    // email, so that field is empty rather than missing.
    const pdfhost::X509CertificateInfo& onlyOgrnip = *list[1];
    EXPECT_EQ(onlyOgrnip.getSubjectInfo().ogrn, "304500116000157");
    EXPECT_EQ(onlyOgrnip.getSubjectInfo().email, "");
    EXPECT_TRUE(onlyOgrnip.getHasPrivateKey());  // 2012-512 with a key link

    // Both certificates left out of the usable list report no private key, the RSA one even though
    // it has a key.
    for (const auto& info : list) {
        const std::string name = info->getSubjectInfo().commonName;
        if (name == "RSA Signer" || name == "Без ключа") {
            EXPECT_FALSE(info->getHasPrivateKey()) << name;
        }
    }
}

// CERT_INFO keeps serial bytes least significant first, so serialNumberHex reads them from the
// end: {01, 02, 03} becomes "030201".
TEST(CertificateDescription, SerialBytesAreReversed)
{
    BYTE serial[] = {0x01, 0x02, 0x03};  // least significant first
    CERT_INFO info {};
    info.SerialNumber = {3, serial};
    CERT_CONTEXT bare {X509_ASN_ENCODING, nullptr, 0, &info, nullptr};
    EXPECT_EQ(serialNumberHex(&bare), "030201");
}

TEST(CertificateDescription, ValidityIsReadAsLocalStandardTime)
{
    ScopedEnv tz("TZ", "Europe/Moscow");
    // tzset makes the C library reread TZ after it changes. Without it the conversion could still
    // use the earlier zone.
    tzset();
    // 2020-01-01 00:00:00 UTC in 100 ns ticks since 1601.
    const unsigned long long ticks = (1577836800ULL + 11644473600ULL) * 10000000ULL;
    // FILETIME holds the low 32 bits first and then the high 32 bits.
    FILETIME ft {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    // In Moscow's UTC+3, reading the ticks as local time moves the result 3 × 3600 = 10,800
    // seconds earlier: 1,577,836,800 becomes 1,577,826,000.
    EXPECT_EQ(fileTimeToTime(ft), 1577836800 - 3 * 3600);

    CryptoProPlugin plugin;
    ScopedEnv store("VEXILCSP_CSP_DIR", testsupport::pkiDir() + "/csp");
    for (const auto& info : plugin.getCertificates(false)) {
        if (info->getSubjectInfo().commonName != "Просроченный") continue;
        // "Просроченный" runs from 2020-01-01 to 2021-01-01 UTC (1,609,459,200), and both ends
        // shift by the same three hours.
        EXPECT_EQ(info->getValidity().notBefore, 1577836800 - 3 * 3600);
        EXPECT_EQ(info->getValidity().notAfter, 1609459200 - 3 * 3600);
    }
}

TEST(CertificateDescription, LongSurnameIsCutTo2047Units)
{
    TestStore store;
    store.add("MY", "extra/longname.cer", "longname.cer");
    ScopedEnv dir("VEXILCSP_CSP_DIR", store.root());
    CryptoProPlugin plugin;
    const auto list = plugin.getCertificates(false);
    ASSERT_EQ(list.size(), 1u);
    std::string want;
    // Each "Ж" is one UTF-16 unit but two UTF-8 bytes, so the expected surname is 2047 units, or
    // 4094 bytes.
    for (int i = 0; i < 2047; ++i) want += "Ж";
    EXPECT_EQ(list[0]->getSubjectInfo().surname, want);
}

// CertDuplicateCertificateContext adds a reference. Enumerating past `first` releases the
// enumerator's reference, and the store is then closed, yet `kept` must still read its name and
// thumbprint.
TEST(CertificateStoreStandIn, ContextOutlivesItsStore)
{
    ScopedEnv dir("VEXILCSP_CSP_DIR", testsupport::pkiDir() + "/csp");
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"MY");
    ASSERT_NE(store, nullptr);
    PCCERT_CONTEXT first = CertEnumCertificatesInStore(store, nullptr);
    ASSERT_NE(first, nullptr);
    PCCERT_CONTEXT kept = CertDuplicateCertificateContext(first);
    PCCERT_CONTEXT second = CertEnumCertificatesInStore(store, first);  // releases one reference
    CertFreeCertificateContext(second);
    CertCloseStore(store, 0);
    EXPECT_EQ(readNameAttribute(kept, "2.5.4.3", false), "Иванов Иван Иванович");
    EXPECT_EQ(thumbprintHex(kept).size(), 40u);
    CertFreeCertificateContext(kept);
}

// Hexadecimal text may put whitespace between pairs, but any other separator or an odd digit count
// fails. A nonzero length limits how much is read, and a NUL ends the text before that limit.
TEST(CertificateStoreStandIn, HexDecoding)
{
    struct Case {
        const char* text;
        DWORD length;
        bool ok;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"0aFF", 0, true, {0x0A, 0xFF}},
        {"0a FF\t10", 0, true, {0x0A, 0xFF, 0x10}},
        {"0a:FF", 0, false, {}},
        {"0aF", 0, false, {}},
        {"0aFFzz", 4, true, {0x0A, 0xFF}},  // only the given length is read
        {"0a", 40, true, {0x0A}},           // a NUL ends the text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        BYTE out[20];
        // size is both the buffer capacity passed in and the count of decoded bytes passed back.
        DWORD size = sizeof out;
        const BOOL ok = CryptStringToBinaryA(c.text, c.length, CRYPT_STRING_HEX, out, &size, nullptr, nullptr);
        EXPECT_EQ(ok != FALSE, c.ok);
        if (ok) {
            EXPECT_EQ(std::vector<BYTE>(out, out + size), c.bytes);
        }
    }
}

}  // namespace
