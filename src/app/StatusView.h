#pragma once
// The status column of a queue row: what each status shows, and its painting.
#include "app/QueueItem.h"

#include <QColor>
#include <QRect>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>

class QPainter;

namespace vellora::StatusView {

struct Content {
    enum class Shape { label, progress, done, failed, nothing };
    Shape shape = Shape::nothing;
    std::string symbol; // empty: no symbol
    QColor symbolColour;
    QString text;             // label, progress text or failure message
    bool rightToLeft = false; // the failure message reads right to left
    QColor textColour;
    // done only
    QString sizes;
    std::optional<QString> duration;
    double reduction = 0;
    bool badge = true; // no badge for a file that grew from nothing
};

Content content(const QueueItem& item);

// The sizes line of a finished entry: input size, arrow, output size, each size kept whole.
QString sizesLine(std::int64_t inputBytes, std::int64_t outputBytes);

// A failure message as drawn in `width`: at most two lines, the second cut with "…", each kept
// in the direction of the whole message.
QStringList failedLines(const QString& message, bool rightToLeft, int width);
// The same for a message of unknown language, which reads by its first strong letter.
QStringList failedLines(const QString& message, int width);

// The width the column takes for an item, within its limits (320 running, 360 failed).
int width(const Content& content);
// The failure message drawn on at most two lines needs the whole text as a tooltip.
void paint(QPainter& painter, const QRect& column, const Content& content,
           Qt::LayoutDirection direction, double spinnerPhase);

} // namespace vellora::StatusView
