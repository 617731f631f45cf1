// Writes a one-page PDF of about SIZE MiB: the page shows one uncompressed
// greyscale image of pseudo-random pixels, written in chunks.
//
//   make_large_pdf SIZE_MIB OUT.pdf
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // atol gives 0 for text that is no number, so "abc", "0" and negative sizes all print the
    // usage and return 2.
    if (argc != 3 || std::atol(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: make_large_pdf SIZE_MIB OUT.pdf\n");
        return 2;
    }
    constexpr std::size_t kWidth = 1024;
    // A row is 1024 one-byte pixels, so 1024 rows make 1 MiB. SIZE 3 gives height 3072 and
    // 3,145,728 bytes of pixels.
    const std::size_t height = static_cast<std::size_t>(std::atol(argv[1])) * 1024;
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    if (!out) {
        std::fprintf(stderr, "make_large_pdf: cannot write %s\n", argv[2]);
        return 1;
    }

    std::vector<std::size_t> offsets;
    // Records each object's byte offset for the xref table. Objects are numbered by call order, so
    // the calls must produce 1 to 5 in the order the references name them.
    auto object = [&](const std::string& body) {
        offsets.push_back(static_cast<std::size_t>(out.tellp()));
        out << offsets.size() << " 0 obj\n" << body << "\nendobj\n";
    };
    out << "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im0 4 0 R >> >> "
           "/Contents 5 0 R >>");

    // Object 4 is written piece by piece, because its stream is too large to build as one string.
    // Its offset is recorded the same way.
    offsets.push_back(static_cast<std::size_t>(out.tellp()));
    out << "4 0 obj\n<< /Type /XObject /Subtype /Image /Width " << kWidth << " /Height " << height
        << " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " << kWidth * height << " >>\nstream\n";
    // The 64-row buffer is refilled from the xorshift state for each chunk. min() limits a write
    // to the rows still missing.
    std::vector<char> row(kWidth * 64);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::size_t done = 0; done < height; done += 64) {
        for (auto& byte : row) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            byte = static_cast<char>(state);
        }
        out.write(row.data(), static_cast<std::streamsize>(kWidth * std::min<std::size_t>(64, height - done)));
    }
    out << "\nendstream\nendobj\n";
    const std::string content = "q 595 0 0 842 0 0 cm /Im0 Do Q";
    object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");

    const auto xref = static_cast<std::size_t>(out.tellp());
    // The count includes free entry 0: five objects give "0 6".
    out << "xref\n0 " << offsets.size() + 1 << "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char line[24];
        // Each entry is 20 bytes: a 10-digit offset, a space, generation 00000, " n " and a
        // newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out << line;
    }
    out << "trailer\n<< /Size " << offsets.size() + 1 << " /Root 1 0 R >>\nstartxref\n" << xref << "\n%%EOF\n";
    out.close();
    // close() flushes the buffer, so this check also catches failures while the buffered data is
    // written out.
    if (!out) {
        std::fprintf(stderr, "make_large_pdf: writing %s failed\n", argv[2]);
        return 1;
    }
    return 0;
}
