#pragma once
// One queue entry as a card: file icon, name and detail line, status, and a trailing button
// that reveals the export or removes the entry. Painted by the queue list's delegate.
#include "app/QueueItem.h"
#include "app/StatusView.h"

#include <QRect>
#include <QString>
#include <memory>
#include <string>

class QMenu;
class QPainter;
class QWidget;

namespace vellora {

class AppModel;

namespace QueueRow {

constexpr int height = 60; // 10 + the 40-point icon + 10

struct Geometry {
    QRect icon;
    QRect text;
    QRect status;
    QRect button;
};
Geometry geometry(const QRect& card, const StatusView::Content& status,
                  Qt::LayoutDirection direction);

struct Button {
    std::string symbol;
    QString tooltip;
    bool reveals = false; // otherwise it removes the entry
    bool enabled = true;
    double opacity = 1;
};
Button button(const QueueItem& item, bool isRunning);

QString name(const QueueItem& item);
// Kind, size and the first note of the result, joined by middle dots.
QString detail(const QueueItem& item);

// `focused`: the row is the current one of a list that has the keyboard focus.
void paint(QPainter& painter, const QRect& card, const QueueItem& item, bool isRunning,
           Qt::LayoutDirection direction, double spinnerPhase, bool focused = false);

// Runs the trailing button's action when it is enabled.
void pressButton(AppModel& model, const QueueItem& item);

std::unique_ptr<QMenu> contextMenu(AppModel& model, const std::shared_ptr<QueueItem>& item,
                                   QWidget* parent);

} // namespace QueueRow
} // namespace vellora
