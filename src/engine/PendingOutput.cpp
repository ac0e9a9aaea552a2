#include "engine/PendingOutput.h"

#include "engine/WorkFolder.h"

#include <system_error>

namespace vellora {

namespace fs = std::filesystem;

PendingOutput::PendingOutput(const fs::path& destination)
    : destination_(WorkFolder::absolute(destination)),
      // Hidden, and named apart from the destination so that a long name cannot grow too long.
      temporary_(WorkFolder::newFile(destination_.parent_path(), ".", ".part")) {}

PendingOutput::~PendingOutput() {
    if (!committed_) {
        std::error_code ignored;
        fs::remove(temporary_, ignored);
    }
}

void PendingOutput::commit() {
    fs::rename(temporary_, destination_);
    committed_ = true;
}

} // namespace vellora
