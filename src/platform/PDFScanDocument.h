#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A PDF document as the engine's content scanning sees it: pages, their objects, their contents,
// XObject lookup, annotations and page boxes (PDFScanner walks the contents). Built on libqpdf,
// in process. Nothing here throws: damaged input yields none, empty or false.
//
// Dictionary keys and names are given without their leading slash ("Annots", "XObject", "Im1").

namespace vellora {

class PDFScanner;

// One object of an opened document; none when default-constructed or when a lookup failed.
// References are followed on access. Keeps its document alive.
class PDFScanObject {
public:
    PDFScanObject() = default;

    explicit operator bool() const { return handle_ != nullptr; }
    bool isDictionary() const; // a dictionary; a stream is not one
    bool isStream() const;
    bool isArray() const;

    std::optional<double> number() const;    // an integer or real
    std::optional<std::string> name() const; // a name, without its slash

    // A dictionary's member, or a stream dictionary's member; none when absent or null.
    PDFScanObject get(std::string_view key) const;
    // A stream's dictionary; none for anything else.
    PDFScanObject streamDictionary() const;
    // The keys of a dictionary (or of a stream's dictionary), without slashes.
    std::vector<std::string> keys() const;

    std::size_t size() const;                  // element count of an array, else 0
    PDFScanObject at(std::size_t index) const; // array element, none beyond the end

    struct Handle; // libqpdf side, opaque to callers
    explicit PDFScanObject(std::shared_ptr<const Handle> handle) : handle_(std::move(handle)) {}

private:
    friend class PDFScanContent;
    friend class PDFScanPage;

    std::shared_ptr<const Handle> handle_;
};

// A rectangle normalised to a non-negative width and height.
struct PDFRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The content that a scan walks: a page's content streams taken as one, or one form or appearance
// stream. A form looks resources up in its own "Resources" first and then in the enclosing
// content's.
class PDFScanContent {
public:
    // A form's or appearance stream's content, with the stream's own "Resources" (none when it
    // has none) and `parent` as fallback for names it lacks. None when `stream` is not a stream.
    static std::optional<PDFScanContent> ofStream(const PDFScanObject& stream,
                                                  const PDFScanContent* parent);

    // The resource `name` of `category` ("XObject", ...): own resources, then the enclosing ones.
    PDFScanObject resource(std::string_view category, std::string_view name) const;

    struct Node; // the streams, the resources and the parent

private:
    friend class PDFScanPage;
    friend class PDFScanner;
    explicit PDFScanContent(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

    std::shared_ptr<const Node> node_;
};

class PDFScanPage {
public:
    PDFScanObject dictionary() const { return dictionary_; }
    PDFScanContent content() const; // every content stream of the page as one, page resources
    std::optional<PDFRect> mediaBox() const; // inherited; none when missing or malformed

private:
    friend class PDFScanDocument;
    explicit PDFScanPage(PDFScanObject dictionary) : dictionary_(std::move(dictionary)) {}

    PDFScanObject dictionary_;
};

// Facts about a file before or instead of opening it.
struct PDFFileStatus {
    bool readable = false;      // opens, with no password or the empty one
    bool encrypted = false;     // has an encryption dictionary
    bool needsPassword = false; // encrypted and the empty password does not open it
    std::int64_t pageCount = 0; // 0 when not readable
};

// How long opening a file may take. The cross-reference table of a damaged file is rebuilt by
// reading the whole file line by line, which for some large files takes many minutes; a file
// whose opening takes longer is taken as unreadable. The environment variable
// VELLORA_PDF_READING_TIME_SCALE (a positive factor, tests make it tiny) scales both parts.
struct PDFReadingTime {
    std::chrono::milliseconds base = std::chrono::seconds(10);
    std::chrono::milliseconds perMegabyte = std::chrono::milliseconds(100);

    static PDFReadingTime standard();
    std::chrono::milliseconds forBytes(std::uintmax_t bytes) const;
};

class PDFScanDocument {
public:
    // Opens a PDF file; an encrypted file opens when `password` (empty by default) unlocks it.
    // None when the file cannot be read as a PDF, the password does not open it or opening it
    // takes longer than `time` allows for its size.
    static std::optional<PDFScanDocument>
    open(const std::filesystem::path& file, std::string_view password = {},
         const PDFReadingTime& time = PDFReadingTime::standard());
    // Page count, encryption test and empty-password unlock in one pass, within `time`.
    static PDFFileStatus inspect(const std::filesystem::path& file,
                                 const PDFReadingTime& time = PDFReadingTime::standard());

    std::int64_t pageCount() const;
    bool isEncrypted() const;
    std::optional<PDFScanPage> page(std::int64_t number) const; // 1-based; none beyond the last

    struct State;

private:
    explicit PDFScanDocument(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::shared_ptr<State> state_;
};

} // namespace vellora
