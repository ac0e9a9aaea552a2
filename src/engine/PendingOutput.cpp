/*
 * Pairs a destination with a temporary path beside it: writers use `path()`, `commit` renames it
 * over the destination, and the destructor deletes it if no commit took place.
 */
#include "engine/PendingOutput.h"

#include "engine/WorkFolder.h"
#include "platform/FileIO.h"

#include <system_error>

namespace vellora {

namespace fs = std::filesystem;

PendingOutput::PendingOutput(const fs::path& destination)
    : destination_(WorkFolder::absolute(destination)),
      temporary_(FileIO::partialBeside(destination_)) {}

PendingOutput::~PendingOutput() {
    if (!committed_) {
        std::error_code ignored;
        fs::remove(temporary_, ignored);
    }
}

void PendingOutput::commit() {
    // `committed_` is set only after the rename succeeds, so when it throws the destructor still
    // removes the temporary file.
    fs::rename(temporary_, destination_);
    committed_ = true;
}

} // namespace vellora
