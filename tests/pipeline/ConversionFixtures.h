#pragma once
// Small PDFs and a private temporary directory for the conversion tests.
#include "platform/PrivateFolder.h"
#include "support/HandWrittenPDF.h"
#include "support/TestSupport.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vellora::test {

// `pages` pages of US-Letter size, page n showing the text "Page n"; with a picture side, each
// page also shows a noisy RGB picture of side × side pixels on one square inch, so that lossy
// presets have something to shrink.
inline std::string pagesPDF(int pages, int pictureSide = 0) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"); // 3
    std::optional<int> picture;
    if (pictureSide > 0) {
        std::mt19937 noise(7);
        std::string pixels(static_cast<std::size_t>(pictureSide) * pictureSide * 3, '\0');
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<char>((i / 3 % pictureSide) / 4 + noise() % 64);
        objects.push_back(pdfStream(
            "/Type /XObject /Subtype /Image /Width " + std::to_string(pictureSide) + " /Height " +
                std::to_string(pictureSide) + " /ColorSpace /DeviceRGB /BitsPerComponent 8",
            pixels));
        picture = static_cast<int>(objects.size());
    }
    std::string kids;
    for (int page = 1; page <= pages; ++page) {
        std::string content = "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(page) + ") Tj ET";
        if (picture)
            content += "\nq 72 0 0 72 72 72 cm /Im1 Do Q";
        objects.push_back(pdfStream("", content));
        const int contentID = static_cast<int>(objects.size());
        std::string resources = "/Font << /F1 3 0 R >>";
        if (picture)
            resources += " /XObject << /Im1 " + std::to_string(*picture) + " 0 R >>";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " +
                          resources + " >> /Contents " + std::to_string(contentID) + " 0 R >>");
        kids += std::to_string(objects.size()) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return pdfFile(objects);
}

// Points TMPDIR at a folder of its own while it lives, so the work folders of a test can be
// counted; the previous value comes back afterwards.
class PrivateTemporaryDirectory {
public:
    PrivateTemporaryDirectory() {
        if (const char* old = std::getenv("TMPDIR"))
            previous_ = old;
        std::filesystem::create_directory(dir_ / "tmp");
        setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    }
    ~PrivateTemporaryDirectory() {
        if (previous_)
            setenv("TMPDIR", previous_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    PrivateTemporaryDirectory(const PrivateTemporaryDirectory&) = delete;
    PrivateTemporaryDirectory& operator=(const PrivateTemporaryDirectory&) = delete;

    std::filesystem::path path() const { return dir_ / "tmp"; }

    // Work folders left in the user's work-folder root.
    std::size_t workFolders() const {
        const std::filesystem::path root = workRoot();
        if (!std::filesystem::exists(root))
            return 0;
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(root),
                                                      std::filesystem::directory_iterator()));
    }
    bool rootExists() const { return std::filesystem::exists(workRoot()); }
    std::filesystem::path workRoot() const {
        return PrivateFolder::temporaryRoot(path(), "Vellora");
    }

private:
    TempDir dir_;
    std::optional<std::string> previous_;
};

} // namespace vellora::test
