/*
 * Writes a PDF of pages that each show one picture scaled to the page, straight to a file: objects
 * go out in order with their byte offsets noted, and finish adds the page tree, catalog,
 * cross-reference table and trailer. Pictures come either whole and already encoded, or as strips
 * compressed on the fly, with the stream length written later as its own object and any soft mask
 * held in an unnamed side file until the image ends. A streamed page that cannot be completed is
 * cut off the file again. A failed write sets a flag that stays set, and a writer destroyed before
 * a successful finish deletes its file.
 */
#include "platform/PDFPictureWriter.h"

#include "platform/VolumeSpace.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vellora {

namespace {

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

bool put(std::FILE* file, std::span<const std::uint8_t> bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// The samples a picture of `components` samples per pixel holds, in bytes.
std::uint64_t sampleBytes(const PDFPicture& picture, int components) {
    // Only whole bytes per sample are counted: 300 x 200 pixels of 3 components at 16 bits give
    // 300 * 200 * 3 * 2 = 360000 bytes.
    return static_cast<std::uint64_t>(picture.width) * static_cast<std::uint64_t>(picture.height) *
           static_cast<std::uint64_t>(components) *
           static_cast<std::uint64_t>(picture.bitsPerComponent / 8);
}

// A number as PDF writes it, whatever the locale: at most four decimals, no exponent.
std::string number(double value) {
    char buffer[64];
    // to_chars ignores the locale, so the separator is always a point, and fixed form never yields
    // an exponent.
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
    if (error != std::errc()) {
        // A value whose fixed form does not fit in 64 characters is written as 0.
        return "0";
    }
    std::string text(buffer, end);
    // Trailing zeros go, then the point: 612.0 prints as 612.0000 and ends as 612, 595.28 as
    // 595.28. The find('.') check stops once the point is gone, so digits before it stay.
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
    File file;
    // Two zero entries hold the places of objects 1 and 2 until finish writes them, so a fresh
    // State's first reserve returns 3.
    std::vector<long> offsets{0, 0}; // by object number minus one
    std::vector<int> pages;
    bool failed = false;
    int error = 0; // of the first write that failed

    // Also where the system's call set no error: a sink that refused, a stream that came short.
    void fail() {
        // Only the first failure's errno is kept, and nothing here clears failed once it is set.
        if (!failed)
            error = errno;
        failed = true;
    }
    bool finished = false;

    // An unfinished writer leaves no partial PDF: the stream is closed, then the path deleted,
    // errors ignored.
    ~State() {
        if (!finished) {
            file.reset();
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }

    void write(std::string_view bytes) {
        // Writes after a failure are dropped, so the first error is the one reported and later
        // steps need no checks of their own.
        if (!failed && !bytes.empty() &&
            std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
            fail();
        }
    }

    void write(std::span<const std::uint8_t> bytes) {
        write({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    }

    // Where the file and its objects stood, to go back to when a page cannot be finished.
    struct Mark {
        long offset;
        std::size_t objects;
    };

    Mark mark() { return {std::ftell(file.get()), offsets.size()}; }

    // Objects reserved after the mark are forgotten and their numbers handed out again. Flushing
    // first keeps buffered bytes from being written past the cut afterwards.
    void rollback(const Mark& mark) {
        offsets.resize(mark.objects);
        if (std::fflush(file.get()) != 0 || ::ftruncate(fileno(file.get()), mark.offset) != 0 ||
            std::fseek(file.get(), mark.offset, SEEK_SET) != 0) {
            fail();
        }
    }

    // Object numbers are one more than their index in offsets, so the new entry's number is the
    // new size.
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
        write(data);
        write("\nendstream\nendobj\n");
    }

    // A stream whose data is the whole of `from`, copied a piece at a time.
    void stream(int object, const std::string& dictionary, std::FILE* from) {
        // The length is read from the source's position, so the caller must leave it at the end of
        // its data; the copy stops at the first short read or failed write.
        const long length = std::ftell(from);
        begin(object);
        write("<< " + dictionary + " /Length " + std::to_string(length) + " >>\nstream\n");
        std::rewind(from);
        Bytes buffer(1 << 20);
        for (long left = length; left > 0 && !failed;) {
            const std::size_t piece = std::fread(
                buffer.data(), 1, std::min(buffer.size(), static_cast<std::size_t>(left)), from);
            if (piece == 0) {
                fail();
            }
            write(std::span<const std::uint8_t>(buffer.data(), piece));
            left -= static_cast<long>(piece);
        }
        write("\nendstream\nendobj\n");
    }

    std::string colourSpace(const PDFPicture& picture) {
        if (!profileFits(picture.iccProfile, picture.components)) {
            return deviceSpace(picture.components);
        }
        // The profile stream goes out before the image object begins, since objects cannot nest in
        // the file; the image then refers to it by number.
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

    std::string maskDictionary(const PDFPicture& picture) {
        return imageHeader(picture, picture.bitsPerComponent) +
               " /ColorSpace /DeviceGray /Filter /FlateDecode";
    }

    // The soft mask's compressed samples wait in a file of their own while the picture's stream
    // is written: beside the PDF, and nameless from the moment it is open.
    File maskFile() {
        // Removing the name right after opening leaves the stream usable while nothing stays on
        // disk once it closes; if fopen fails the File is null.
        std::filesystem::path side = path;
        side += ".mask";
        File opened(std::fopen(side.c_str(), "w+b"));
        std::error_code ignored;
        std::filesystem::remove(side, ignored);
        return opened;
    }

    // The picture's samples, strip after strip, into a stream whose length follows it and into
    // the soft mask's file; none when the strips fail or do not fill the picture.
    std::optional<int> streamedImage(const PDFPictureRows& rows, std::FILE* maskSamples) {
        std::string dictionary = imageHeader(rows.picture, rows.picture.bitsPerComponent) +
                                 " /ColorSpace " + colourSpace(rows.picture);
        const int mask = rows.softMask ? reserve() : 0;
        if (mask != 0) {
            dictionary += " /SMask " + reference(mask);
        }
        // The compressed size is unknown until the stream ends, so /Length refers to an object
        // written after it.
        const int length = reserve();
        const int picture = reserve();
        begin(picture);
        write("<< " + dictionary + " /Filter /FlateDecode /Length " + reference(length) +
              " >>\nstream\n");
        const long start = std::ftell(file.get());
        auto colour = Deflate::ZlibWriter::create([this](std::span<const std::uint8_t> bytes) {
            write(bytes);
            return !failed;
        });
        std::optional<Deflate::ZlibWriter> alpha;
        if (mask != 0 && maskSamples) {
            alpha = Deflate::ZlibWriter::create([maskSamples](std::span<const std::uint8_t> bytes) {
                return put(maskSamples, bytes);
            });
        }
        // A mask side file that could not be opened leaves alpha empty and ends here as a write
        // failure.
        if (!colour || (mask != 0 && !alpha)) {
            fail();
            return std::nullopt;
        }
        std::uint64_t colourLeft = sampleBytes(rows.picture, rows.picture.components);
        std::uint64_t alphaLeft = mask != 0 ? sampleBytes(rows.picture, 1) : 0;
        for (auto strip = rows.next(); strip && !strip->colour.empty(); strip = rows.next()) {
            // Strips that overrun the picture, or further down fall short of it, make it
            // unreadable without setting failed, so addPage rolls back and reports unreadable
            // rather than a write failure.
            if (strip->colour.size() > colourLeft || strip->alpha.size() > alphaLeft) {
                return std::nullopt;
            }
            colourLeft -= strip->colour.size();
            alphaLeft -= strip->alpha.size();
            if (!colour->write(strip->colour) || (mask != 0 && !alpha->write(strip->alpha))) {
                fail();
                return std::nullopt;
            }
        }
        if (colourLeft != 0 || alphaLeft != 0) {
            return std::nullopt;
        }
        if (!colour->finish() || (mask != 0 && !alpha->finish())) {
            fail();
            return std::nullopt;
        }
        // end - start is the compressed byte count: start was taken just after the stream
        // keyword's line and end just before the closing newline.
        const long end = std::ftell(file.get());
        write("\nendstream\nendobj\n");
        object(length, std::to_string(end - start));
        if (mask != 0) {
            // After the compressor's last put the side file stands at its end, as the copying
            // overload of stream needs for its length.
            stream(mask, maskDictionary(rows.picture), maskSamples);
        }
        return picture;
    }

    void page(double width, double height, int image) {
        // The cm matrix scales the image's unit square to the whole page: for 612 by 792 the
        // content is q 612 0 0 792 0 0 cm /Im0 Do Q.
        const std::string content =
            "q " + number(width) + " 0 0 " + number(height) + " 0 0 cm /Im0 Do Q";
        const int contents = reserve();
        stream(contents, "",
               {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
        const int page = reserve();
        object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(width) + " " +
                         number(height) + "] /Resources << /XObject << /Im0 " + reference(image) +
                         " >> >> /Contents " + reference(contents) + " >>");
        pages.push_back(page);
    }

    int image(const PDFPicture& picture) {
        std::string dictionary =
            imageHeader(picture, picture.bitsPerComponent) + " /ColorSpace " + colourSpace(picture);
        if (picture.softMask) {
            const int mask = reserve();
            stream(mask, maskDictionary(picture), *picture.softMask);
            dictionary += " /SMask " + reference(mask);
        }
        // The Decode array maps each of the four channels from 1 down to 0, reversing the stored
        // values.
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
    s.page(width, height, s.image(picture));
    return !s.failed;
}

PDFPictureWriter::Outcome PDFPictureWriter::addPage(double width, double height,
                                                    const PDFPictureRows& rows) {
    State& s = *state_;
    // The mark comes before anything of the page, the ICC profile included, so a rollback removes
    // all of it.
    const State::Mark mark = s.mark();
    const File maskSamples = rows.softMask ? s.maskFile() : nullptr;
    const auto image = s.streamedImage(rows, maskSamples.get());
    if (image) {
        s.page(width, height, *image);
    } else {
        s.rollback(mark);
    }
    // A write failure outranks an unreadable picture, since the rollback itself can fail.
    if (s.failed) {
        return Outcome::writeFailed;
    }
    return image ? Outcome::added : Outcome::unreadable;
}

bool PDFPictureWriter::outOfRoom() const {
    return state_->failed &&
           VolumeSpace::isOutOfRoom(std::error_code(state_->error, std::generic_category()));
}

bool PDFPictureWriter::finish() {
    State& s = *state_;
    // The page tree and catalog take the reserved numbers 2 and 1, so they can go last, once every
    // page number is known.
    std::string kids;
    for (const int page : s.pages) {
        kids += reference(page) + " ";
    }
    s.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(s.pages.size()) +
                    " >>");
    s.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    const long xref = std::ftell(s.file.get());
    // Entry 0 heads the free list, and every entry is exactly 20 bytes as the format requires;
    // Size counts entry 0 too, so with objects 1 to 7 it is 8.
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
    // Releasing the stream keeps State's destructor from closing it again, and fclose's result
    // catches buffered data that never reached the file; without finished set, the destructor then
    // deletes the file.
    const bool closed = std::fclose(s.file.release()) == 0;
    if (s.failed || !closed) {
        return false;
    }
    s.finished = true;
    return true;
}

} // namespace vellora
