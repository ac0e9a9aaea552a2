/*
 * Wraps a TemporaryFolder named by a new UUID inside the user's own Vellora root. Its static
 * functions find every such root, and clean each one up.
 */
#include "pipeline/WorkFolder.h"

#include "platform/PrivateFolder.h"
#include "platform/UUID.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view rootName = "Vellora";

} // namespace

WorkFolder::WorkFolder(const fs::path& temporaryDirectory)
    : folder_(PrivateFolder::ownRoot(temporaryDirectory, rootName), UUID::random()) {}

void WorkFolder::removeAbandoned(const fs::path& temporaryDirectory) {
    // Each root the user owns is swept, including one that stands in for a name someone else took.
    for (const fs::path& root : roots(temporaryDirectory))
        TemporaryFolder::removeAbandoned(root);
}

std::vector<fs::path> WorkFolder::roots(const fs::path& temporaryDirectory) {
    return PrivateFolder::ownRoots(temporaryDirectory, rootName);
}

} // namespace vellora
