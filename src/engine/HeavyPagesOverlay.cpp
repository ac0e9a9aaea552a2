/*
 * Builds a small PDF 1.4 file in memory that shows each entry's JPEG over its box, one page per
 * entry. The catalog is object 1 and the page tree object 2; entry i then adds its page, image and
 * content stream as objects 3+3i, 4+3i and 5+3i. Writer numbers objects by the order of its calls,
 * so pageTree and page only find the right objects because overlayBytes adds them in exactly this
 * order. Writer records each object's byte offset, and finish turns these into the cross-reference
 * table and trailer.
 */
#include "engine/HeavyPagesOverlay.h"

#include "engine/PDFDictionary.h"
#include "platform/FileIO.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace vellora {

namespace HeavyPages {

namespace {

// "%.4f" as the POSIX locale writes it, whatever the process locale is. The buffer holds the
// longest such text, that of the largest finite double.
std::string real(double value) {
    char buffer[400];
    auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
    // A conversion error writes "0.0000" instead of throwing, so a page is still produced.
    if (error != std::errc())
        return "0.0000";
    return std::string(buffer, end);
}

std::string integer(std::int64_t value) {
    return std::to_string(value);
}

// Each cross-reference row must be exactly 20 bytes: a 10-digit offset, generation 00000, the
// in-use flag and a two-byte line end. For example, offset 15 gives "0000000015 00000 n \n".
std::string xrefRow(std::size_t offset) {
    std::string digits = std::to_string(offset);
    if (digits.size() < 10)
        digits.insert(0, 10 - digits.size(), '0');
    return digits + " 00000 n \n";
}

class Writer {
public:
    // The header comes first, so the first object starts at offset 9.
    Writer() : out_("%PDF-1.4\n") {}

    // The offset is recorded before the "N 0 obj" line is written, because the cross-reference
    // table must point at that line.
    void object(std::string_view body) {
        offsets_.push_back(out_.size());
        out_ += std::to_string(offsets_.size());
        out_ += " 0 obj\n";
        out_ += body;
        out_ += "\nendobj\n";
    }

    // Rvalue-qualified because it moves the buffer out. /Size counts object 0, the free-list head,
    // so five objects give "/Size 6". startxref points at the "xref" keyword.
    std::string finish() && {
        const std::size_t xref = out_.size();
        const std::string size = std::to_string(offsets_.size() + 1);
        out_ += "xref\n0 " + size + "\n0000000000 65535 f \n";
        for (std::size_t offset : offsets_)
            out_ += xrefRow(offset);
        out_ += "trailer\n<< /Size " + size + " /Root 1 0 R >>\nstartxref\n" +
                std::to_string(xref) + "\n%%EOF\n";
        return std::move(out_);
    }

private:
    std::string out_;
    std::vector<std::size_t> offsets_;
};

// The kids are 3, 6, 9 and so on, the page objects that overlayBytes writes first in each triple
// of objects.
std::string pageTree(std::size_t count) {
    std::string body = "<< /Type /Pages /Kids [";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            body += ' ';
        body += PDFObjectRef(3 + 3 * i).text();
    }
    body += "] /Count " + std::to_string(count) + " >>";
    return body;
}

// The box's corners, whatever the signs of its width and height.
struct Corners {
    double minX, minY, maxX, maxY;
};

Corners corners(const OverlayEntry::Box& box) {
    return {std::min(box.x, box.x + box.width), std::min(box.y, box.y + box.height),
            std::max(box.x, box.x + box.width), std::max(box.y, box.y + box.height)};
}

// The page's image is 4+3i and its content stream 5+3i, the two objects that follow it.
std::string page(const OverlayEntry::Box& box, std::size_t i) {
    const Corners c = corners(box);
    return "<< /Type /Page /Parent 2 0 R /MediaBox [" + real(c.minX) + " " + real(c.minY) + " " +
           real(c.maxX) + " " + real(c.maxY) + "] " + "/Resources << /XObject << /QWHeavy " +
           std::to_string(4 + 3 * i) + " 0 R >> >> /Contents " + std::to_string(5 + 3 * i) +
           " 0 R >>";
}

std::string picture(const OverlayEntry& entry) {
    std::string body = "<< /Type /XObject /Subtype /Image /Width " + integer(entry.width) +
                       " /Height " + integer(entry.height) + " /ColorSpace /DeviceRGB " +
                       "/BitsPerComponent 8 /Filter /DCTDecode /Length " +
                       std::to_string(entry.jpeg.size()) + " >>\nstream\n";
    // The reserve leaves room for the JPEG and the newline and keyword added after it.
    body.reserve(body.size() + entry.jpeg.size() + 10);
    body += entry.jpeg;
    body += "\nendstream";
    return body;
}

// An image fills the unit square, so cm scales it to the box's absolute size and moves it to the
// lower corner. For example, x 100 and width -50 give a scale of 50.0000 and a minimum x of
// 50.0000.
std::string content(const OverlayEntry::Box& box) {
    const Corners c = corners(box);
    const std::string text = "q " + real(std::abs(box.width)) + " 0 0 " +
                             real(std::abs(box.height)) + " " + real(c.minX) + " " + real(c.minY) +
                             " cm /QWHeavy Do Q";
    return "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream";
}

} // namespace

// An empty list still yields a valid file, with an empty Kids array and /Count 0.
std::string overlayBytes(const std::vector<OverlayEntry>& entries) {
    Writer writer;
    writer.object("<< /Type /Catalog /Pages 2 0 R >>");
    writer.object(pageTree(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        writer.object(page(entries[i].box, i));
        writer.object(picture(entries[i]));
        writer.object(content(entries[i].box));
    }
    return std::move(writer).finish();
}

void writeOverlay(const std::vector<OverlayEntry>& entries,
                  const std::filesystem::path& destination) {
    FileIO::write(destination, overlayBytes(entries), "Could not write the overlay PDF");
}

} // namespace HeavyPages

} // namespace vellora
