/*
 * Setters of a queued entry store the new value and emit the matching change signal. Status,
 * duration and hover skip the signal when the value is unchanged; the result always signals.
 */
#include "app/QueueItem.h"

#include "model/FileSize.h"

namespace vellora {

QueueItem::QueueItem(std::filesystem::path url, SourceKind kind)
    : id_(QUuid::createUuid()), url_(std::move(url)), kind_(kind), bytes_(FileSize::bytes(url_)) {}

void QueueItem::setStatus(Status status) {
    if (status == status_) {
        return;
    }
    status_ = std::move(status);
    emit statusChanged();
}

void QueueItem::setResult(std::optional<ConversionResult> result) {
    result_ = std::move(result);
    emit resultChanged();
}

void QueueItem::setDuration(std::optional<double> seconds) {
    if (seconds == duration_) {
        return;
    }
    duration_ = seconds;
    emit durationChanged();
}

void QueueItem::setHovered(bool hovered) {
    if (hovered == isHovered_) {
        return;
    }
    isHovered_ = hovered;
    emit isHoveredChanged();
}

} // namespace vellora
