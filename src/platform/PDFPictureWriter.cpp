#include "platform/PDFPictureWriter.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vellora {

namespace {

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A number as PDF writes it, whatever the locale: at most four decimals, no exponent.
std::string number(double value) {
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
    if (error != std::errc()) {
        return "0";
    }
    std::string text(buffer, end);
    while (text.find('.') != std::string::npos && (text.back() == '0' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

std::string reference(int object) {
    return std::to_string(object) + " 0 R";
}

const char* deviceSpace(int components) {
    switch (components) {
    case 1:
        return "/DeviceGray";
    case 4:
        return "/DeviceCMYK";
    default:
        return "/DeviceRGB";
    }
}

// Whether the profile's colour space (header bytes 16 to 19) has `components` samples; a profile
// that does not match makes the picture unreadable to a PDF viewer.
bool profileFits(const Bytes& profile, int components) {
    if (profile.size() < 128) {
        return false;
    }
    const std::string_view space(reinterpret_cast<const char*>(profile.data()) + 16, 4);
    return (space == "GRAY" && components == 1) || (space == "RGB " && components == 3) ||
           (space == "CMYK" && components == 4);
}

} // namespace

// Objects 1 and 2 are the catalog and the page tree, written last; the rest are numbered as they
// come.
struct PDFPictureWriter::State {
    std::filesystem::path path;
    std::unique_ptr<std::FILE, FileClose> file;
    std::vector<long> offsets{0, 0}; // by object number minus one
    std::vector<int> pages;
    bool failed = false;
    bool finished = false;

    ~State() {
        if (!finished) {
            file.reset();
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }

    void write(std::string_view bytes) {
        if (!failed && !bytes.empty() &&
            std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
            failed = true;
        }
    }

    int reserve() {
        offsets.push_back(0);
        return static_cast<int>(offsets.size());
    }

    void begin(int object) {
        offsets[static_cast<std::size_t>(object - 1)] = std::ftell(file.get());
        write(std::to_string(object) + " 0 obj\n");
    }

    void object(int object, std::string_view body) {
        begin(object);
        write(body);
        write("\nendobj\n");
    }

    void stream(int object, const std::string& dictionary, std::span<const std::uint8_t> data) {
        begin(object);
        write("<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n");
        write({reinterpret_cast<const char*>(data.data()), data.size()});
        write("\nendstream\nendobj\n");
    }

    std::string colourSpace(const PDFPicture& picture) {
        if (!profileFits(picture.iccProfile, picture.components)) {
            return deviceSpace(picture.components);
        }
        const int profile = reserve();
        stream(profile,
               "/N " + std::to_string(picture.components) + " /Alternate " +
                   deviceSpace(picture.components),
               picture.iccProfile);
        return "[/ICCBased " + reference(profile) + "]";
    }

    std::string imageHeader(const PDFPicture& picture, int bits) {
        return "/Type /XObject /Subtype /Image /Width " + std::to_string(picture.width) +
               " /Height " + std::to_string(picture.height) + " /BitsPerComponent " +
               std::to_string(bits);
    }

    int image(const PDFPicture& picture) {
        std::string dictionary =
            imageHeader(picture, picture.bitsPerComponent) + " /ColorSpace " + colourSpace(picture);
        if (picture.softMask) {
            const int mask = reserve();
            stream(mask,
                   imageHeader(picture, picture.bitsPerComponent) +
                       " /ColorSpace /DeviceGray /Filter /FlateDecode",
                   *picture.softMask);
            dictionary += " /SMask " + reference(mask);
        }
        if (picture.invertedCMYK && picture.components == 4) {
            dictionary += " /Decode [1 0 1 0 1 0 1 0]";
        }
        dictionary += picture.encoding == PDFPicture::Encoding::jpeg ? " /Filter /DCTDecode"
                                                                     : " /Filter /FlateDecode";
        const int object = reserve();
        stream(object, dictionary, picture.data);
        return object;
    }
};

std::optional<PDFPictureWriter> PDFPictureWriter::create(const std::filesystem::path& file) {
    auto state = std::make_unique<State>();
    state->path = file;
    state->file.reset(std::fopen(file.c_str(), "wb"));
    if (!state->file) {
        state->finished = true; // nothing of ours to remove
        return std::nullopt;
    }
    state->write("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    return PDFPictureWriter(std::move(state));
}

PDFPictureWriter::PDFPictureWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
PDFPictureWriter::PDFPictureWriter(PDFPictureWriter&&) noexcept = default;
PDFPictureWriter& PDFPictureWriter::operator=(PDFPictureWriter&&) noexcept = default;
PDFPictureWriter::~PDFPictureWriter() = default;

bool PDFPictureWriter::addPage(double width, double height, const PDFPicture& picture) {
    State& s = *state_;
    const int image = s.image(picture);
    const std::string content =
        "q " + number(width) + " 0 0 " + number(height) + " 0 0 cm /Im0 Do Q";
    const int contents = s.reserve();
    s.stream(contents, "", {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
    const int page = s.reserve();
    s.object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(width) + " " +
                       number(height) + "] /Resources << /XObject << /Im0 " + reference(image) +
                       " >> >> /Contents " + reference(contents) + " >>");
    s.pages.push_back(page);
    return !s.failed;
}

bool PDFPictureWriter::finish() {
    State& s = *state_;
    std::string kids;
    for (const int page : s.pages) {
        kids += reference(page) + " ";
    }
    s.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(s.pages.size()) +
                    " >>");
    s.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    const long xref = std::ftell(s.file.get());
    std::string table =
        "xref\n0 " + std::to_string(s.offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const long offset : s.offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010ld 00000 n \n", offset);
        table += line;
    }
    s.write(table);
    s.write("trailer\n<< /Size " + std::to_string(s.offsets.size() + 1) +
            " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    const bool closed = std::fclose(s.file.release()) == 0;
    if (s.failed || !closed) {
        return false;
    }
    s.finished = true;
    return true;
}

} // namespace vellora
