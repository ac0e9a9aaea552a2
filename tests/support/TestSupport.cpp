/*
 * Implements the shared test helpers: a temporary folder removed with its contents, binary
 * whole-file reads and writes that throw on failure, and the shared and fixture folders taken from
 * the build's VELLORA_SHARED_DIR and VELLORA_FIXTURES_DIR macros. A static initialiser settles the
 * library environment when the program starts.
 */
#include "support/TestSupport.h"

#include "platform/LibraryEnvironment.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace vellora::test {

namespace {
// As the programs' main does, before any test starts a thread.
const bool settled = (settleLibraryEnvironment(), true);
} // namespace

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable string and
    // path_ is taken from it afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "vellora-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing; whatever cannot be removed is
    // left behind.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a file that could not be opened and a short write both throw.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    // Reads up to the end of the file; an empty file gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path sharedDir() {
    return VELLORA_SHARED_DIR;
}
std::filesystem::path fixturesDir() {
    return VELLORA_FIXTURES_DIR;
}

} // namespace vellora::test
