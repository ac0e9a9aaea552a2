/*
 * Gives the full status when the folder's volume has run out of room, otherwise the caller's
 * status.
 */
#include "Room.h"

#include "platform/PopplerWorker.h"
#include "platform/VolumeSpace.h"

namespace vellora::PDFWorker {

int statusOfFailedWrite(const std::filesystem::path& folder, int otherwise) {
    return VolumeSpace::isFull(folder) ? PopplerWorker::Protocol::full : otherwise;
}

} // namespace vellora::PDFWorker
