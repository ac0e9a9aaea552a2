/*
 * Accepts files dragged onto the main column and hands them to the model. The drag events drive
 * the model's drop-target flag, which the highlight follows. dropEvent clears the flag, refuses
 * the drop while the model reports a run, and passes the drop's local files to model_.add as
 * filesystem paths.
 */
#include "app/ContentColumn.h"

#include "app/AppModel.h"
#include "app/LocalFile.h"
#include "app/SystemStyle.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace vellora {

namespace {

// Null data, data without URLs and data with only remote URLs are refused; one local file among
// others is enough.
bool carriesFiles(const QMimeData* data) {
    if (!data || !data->hasUrls()) {
        return false;
    }
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

} // namespace

ContentColumn::ContentColumn(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("ContentColumn"));
    setAcceptDrops(true);
    // Auto-fill paints the Window colour set below as the column's background.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, SystemStyle::windowBackground());
    setPalette(colours);
}

void ContentColumn::dragEnterEvent(QDragEnterEvent* event) {
    // Accepted during a run too, so that the highlight follows the drag; the drop decides.
    if (carriesFiles(event->mimeData())) {
        event->acceptProposedAction();
        model_.setDropTargeted(true);
    }
}

void ContentColumn::dragMoveEvent(QDragMoveEvent* event) {
    if (carriesFiles(event->mimeData())) {
        event->acceptProposedAction();
    }
}

void ContentColumn::dragLeaveEvent(QDragLeaveEvent*) {
    model_.setDropTargeted(false);
}

void ContentColumn::dropEvent(QDropEvent* event) {
    // The flag is cleared before any early return, so the highlight never outlives the drop.
    model_.setDropTargeted(false);
    if (model_.isRunning() || !carriesFiles(event->mimeData())) {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
        return;
    }
    std::vector<std::filesystem::path> locations;
    for (const QUrl& url : event->mimeData()->urls()) {
        // Remote URLs in a mixed drop are skipped.
        if (url.isLocalFile()) {
            locations.push_back(LocalFile::fromUrl(url));
        }
    }
    event->acceptProposedAction();
    model_.add(locations);
}

} // namespace vellora
