#include "pipeline/WorkFolder.h"

#include "platform/PrivateFolder.h"
#include "platform/UUID.h"

namespace vellora {

namespace fs = std::filesystem;

namespace {

fs::path privateRoot(const fs::path& temporaryDirectory) {
    fs::path root = PrivateFolder::temporaryRoot(temporaryDirectory, "Vellora");
    PrivateFolder::ensure(root);
    return root;
}

} // namespace

WorkFolder::WorkFolder(const fs::path& temporaryDirectory)
    : folder_(privateRoot(temporaryDirectory), UUID::random()) {}

void WorkFolder::removeAbandoned(const fs::path& temporaryDirectory) {
    std::error_code error;
    if (fs::is_directory(
            fs::symlink_status(PrivateFolder::temporaryRoot(temporaryDirectory, "Vellora"), error)))
        TemporaryFolder::removeAbandoned(privateRoot(temporaryDirectory));
}

} // namespace vellora
