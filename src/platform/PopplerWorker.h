#pragma once

#include "platform/ImageDestination.h"
#include "platform/PopplerWorkerMemory.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Poppler over whole documents runs in a program of our own, "vellora-pdf-worker", which is
// killed once it goes too long without progress or spends too long on one page, or fails beyond
// its address-space bound: a file on which Poppler hangs, crashes or allocates without end fails
// its own step and holds nothing else. Progress is a line the program reports with processor
// time used since the last: a program that reports while doing no work is stuck all the same.
// The bounds count the program's processor time, so that a busy machine, which gives it less
// of a processor, fails no page that progresses; a program that uses none (stopped, or waiting
// on something that never comes) is ended by a wall-time cap, a multiple of each bound. The
// program dies with the thread that started it and with ChildProcess::endAll.
namespace vellora::PopplerWorker {

// The program: beside the running executable, else the one in the build tree.
std::filesystem::path program();

// How much processor time the program may use without progress or on one page, and the address
// space it may use (taken from a MemoryBudget shared by the programs that run at once).
struct Limits {
    // To open the document (a damaged one may take qpdf a while to read and copy), and that much
    // again per GiB of the file.
    std::chrono::milliseconds opening = std::chrono::seconds(20);
    // For each band of a page picture after that (a band is drawn in about a second).
    std::chrono::milliseconds band = std::chrono::seconds(60);
    // For each page of text: building the text of a page of very many glyphs takes Poppler
    // close to a minute of processor time.
    std::chrono::milliseconds textPage = std::chrono::seconds(180);
    // For one page, whatever progress it makes (a 30,000-pixel picture is drawn and encoded in
    // a few minutes).
    std::chrono::milliseconds page = std::chrono::minutes(20);
    // The wall time each of the bounds above allows, as a multiple of its processor time: a
    // program that gets a tenth of a processor still progresses within it.
    int wallFactor = 10;
    std::uint64_t addressSpace = std::uint64_t{4} << 30;
};
// The program to run, its limits and the budget its address space comes from; tests hand in
// stand-ins.
struct Worker {
    std::filesystem::path program = PopplerWorker::program();
    Limits limits;
    MemoryBudget* memory = &MemoryBudget::shared();
};

enum class Status {
    done,
    unreadable, // the document could not be opened (or opening it did not end)
    locked,     // it needs a password other than the empty one
    pageFailed, // a page could not be drawn or read
    fileFailed, // a page's picture could not be written to its file
    timedOut,   // a page went too long without progress, or took too long
    ended,      // a signal from outside ended the program (not a crash of its own, nor a bound)
};

struct Outcome {
    Status status = Status::done;
    std::int64_t page = 0; // pageFailed, fileFailed, timedOut, ended: the page, from 0, not done
};

// Page pictures: page i of the PDF to files[i], each at the resolution, its longer side at most
// `longestSide` pixels, with the crop box and rotation of the page.
struct Pictures {
    std::filesystem::path pdf;
    std::vector<std::filesystem::path> files;
    ImageFileType type = ImageFileType::png;
    double dpi = 72;
    double quality = 1; // JPEG and HEIC
    bool transparent = false;
    double longestSide = 30000;
};

// Each file is written whole under its name or not at all; on failure the files written so far
// stay, for the caller to remove. Launch failures are thrown as std::system_error; a picture or
// a file of the program's own (in the temporary folder, as the pictures of a conversion are)
// that found no room as std::filesystem::filesystem_error with std::errc::no_space_on_device,
// naming the picture of the page under way.
Outcome drawPictures(const Pictures& pictures, const Worker& worker = {});

struct Texts {
    Outcome outcome;
    std::vector<std::string> pages; // UTF-8, one per page, when done
};

// The plain text of every page. A file of the program's own that found no room is thrown as by
// drawPictures, naming the texts' file in the temporary folder.
Texts readTexts(const std::filesystem::path& pdf, const Worker& worker = {});

// What the program and its client say to each other.
namespace Protocol {

inline constexpr std::string_view programName = "vellora-pdf-worker";

// Commands, each followed by the scratch folder and the PDF:
//   pictures SCRATCH PDF TYPE DPI QUALITY BACKGROUND LONGEST-SIDE, the files on standard input,
//            each ended by a NUL byte;
//   texts SCRATCH PDF: the page texts in SCRATCH/texts, each as its length in bytes, a newline
//            and the text.
inline constexpr std::string_view picturesCommand = "pictures";
inline constexpr std::string_view textsCommand = "texts";
inline constexpr std::string_view transparentBackground = "transparent";
inline constexpr std::string_view whiteBackground = "white";

// Lines the program appends to SCRATCH/progress as it goes: "opened" once the document is open,
// "band" after each band of rows drawn, "encoding" now and then while a picture whose bands are
// all drawn is encoded, "page" after each page done, "failed N" before it ends for page N (from
// 0).
inline constexpr std::string_view progressFile = "progress";
inline constexpr std::string_view textsFile = "texts";
inline constexpr std::string_view readingCopyFile = "reading-copy.pdf";
inline constexpr std::string_view opened = "opened";
inline constexpr std::string_view band = "band";
inline constexpr std::string_view encoding = "encoding";
inline constexpr std::string_view page = "page";
inline constexpr std::string_view failed = "failed";

// full: a file could not be written for want of room, a picture or one in SCRATCH.
enum ExitStatus {
    done = 0,
    usage = 2,
    unreadable = 3,
    locked = 4,
    pageFailed = 5,
    fileFailed = 6,
    full = 7,
};

// The image file types by name.
std::string_view nameOf(ImageFileType type);
std::optional<ImageFileType> typeNamed(std::string_view name);

} // namespace Protocol

} // namespace vellora::PopplerWorker
