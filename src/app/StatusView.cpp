/*
 * Decides and draws the status column of a queue row. `content` turns an item's status into a
 * `Content`, `width` measures it, and `paint` draws it. `width` and `paint` use the same
 * constants, so what is drawn fits the measured width. Every shape is laid out left to right
 * against the column's right edge and then mirrored with `QStyle::visualRect` for right-to-left.
 */
#include "app/StatusView.h"

#include "app/Bidi.h"
#include "app/ReductionBadge.h"
#include "app/SymbolIcon.h"
#include "app/SystemStyle.h"
#include "model/FileSize.h"
#include "model/Texts.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <cmath>

namespace vellora::StatusView {

using namespace SystemStyle;

namespace {

constexpr int symbolSide = 14;
constexpr int symbolGap = 5;
constexpr int spinnerSide = 14;
// Upper limits for the running and failed shapes; a long message is elided or wrapped to fit.
constexpr int maxRunningWidth = 320;
constexpr int maxFailedWidth = 360;

const QFont& textFont() {
    static const QFont font = interfaceFont(12);
    return font;
}
const QFont& sizesFont() {
    static const QFont font = interfaceFont(12, QFont::Medium);
    return font;
}
const QFont& durationFont() {
    static const QFont font = interfaceFont(10);
    return font;
}

Content label(std::string symbol, QString text) {
    Content c;
    c.shape = Content::Shape::label;
    c.symbol = std::move(symbol);
    c.symbolColour = secondaryText();
    c.text = std::move(text);
    c.textColour = secondaryText();
    return c;
}

Content doneContent(const QueueItem& item) {
    // Done without a result yields a default `Content`.
    if (!item.result()) {
        return {};
    }
    const ConversionResult& r = *item.result();
    Content c;
    c.shape = Content::Shape::done;
    c.sizes = sizesLine(r.inputBytes, r.outputBytes);
    if (item.duration()) {
        // One decimal, such as "2.3 s", kept whole inside a bidi line.
        c.duration = Bidi::quantitiesKept(qs(T("%.1f s", *item.duration())));
    }
    c.reduction = r.reduction();
    // No badge when a file grew from nothing.
    c.badge = ReductionBadge::shows(r.inputBytes, r.outputBytes);
    return c;
}

int failedTextWidth(const QString& text) {
    // 1 pixel of slack, capped at 360 − 14 − 5 = 341 for the text.
    return std::min(QFontMetrics(textFont()).horizontalAdvance(Bidi::flatMessage(text)) + 1,
                    maxFailedWidth - symbolSide - symbolGap);
}

QRect mirrored(QRect r, const QRect& column, Qt::LayoutDirection direction) {
    // For right-to-left, the rectangle is reflected horizontally within the column; for
    // left-to-right it is unchanged.
    return QStyle::visualRect(direction, column, r);
}

} // namespace

QStringList failedLines(const QString& message, int width) {
    // The direction is taken from the message itself.
    return failedLines(message, Bidi::rightToLeft(message), width);
}

QStringList failedLines(const QString& message, bool rightToLeft, int width) {
    const QString text = Bidi::flatMessage(message);
    const QFontMetrics metrics(textFont());
    QTextLayout layout(text, textFont());
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // At most two lines: the second takes all the remaining text and is elided to the width.
        if (lines.size() == 1) {
            lines << metrics.elidedText(text.mid(line.textStart()).trimmed(), Qt::ElideRight,
                                        width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    for (QString& line : lines) {
        // Each line is wrapped for its direction after the break, so the marks never affect the
        // measuring.
        line = Bidi::messageLine(line, rightToLeft);
    }
    return lines;
}

QString sizesLine(std::int64_t inputBytes, std::int64_t outputBytes) {
    // The arrow points the way the line reads: from the source's size to the export's.
    const char* arrow = Lang::arabic ? " \u2190 " : " \u2192 ";
    return qs(Bidi::quantity(FileSize::format(inputBytes)) + arrow +
              Bidi::quantity(FileSize::format(outputBytes)));
}

Content content(const QueueItem& item) {
    const QueueItem::Status& status = item.status();
    switch (status.kind()) {
    case QueueItem::Status::Case::ready:
        // Ready has no symbol, so its width has no symbol part.
        return label({}, qs(T("Ready")));
    case QueueItem::Status::Case::queued:
        return label("clock", qs(T("Queued")));
    case QueueItem::Status::Case::skipped:
        return label("forward", qs(T("Skipped")));
    case QueueItem::Status::Case::running: {
        Content c;
        c.shape = Content::Shape::progress;
        c.text = Bidi::message(status.message());
        c.textColour = secondaryText();
        return c;
    }
    case QueueItem::Status::Case::failed: {
        Content c;
        c.shape = Content::Shape::failed;
        c.symbol = "exclamationmark.triangle.fill";
        c.symbolColour = systemRed();
        c.text = status.text();
        // The direction comes from the raw message, not from the shown text.
        c.rightToLeft = Bidi::rightToLeft(status.message());
        c.textColour = primaryText();
        return c;
    }
    case QueueItem::Status::Case::done:
        return doneContent(item);
    }
    return {};
}

int width(const Content& c) {
    const QFontMetrics text(textFont());
    switch (c.shape) {
    case Content::Shape::label:
        // Example: with a symbol and 40 pixels of text, 14 + 5 + 40 + 1 = 60.
        return (c.symbol.empty() ? 0 : symbolSide + symbolGap) + text.horizontalAdvance(c.text) + 1;
    case Content::Shape::progress:
        // Text, an 8-pixel gap, the spinner and 1 pixel of slack, capped at 320.
        return std::min(maxRunningWidth, text.horizontalAdvance(c.text) + 8 + spinnerSide + 1);
    case Content::Shape::failed:
        return symbolSide + symbolGap + failedTextWidth(c.text);
    case Content::Shape::done: {
        int column = QFontMetrics(sizesFont()).horizontalAdvance(c.sizes) + 1;
        if (c.duration) {
            column =
                std::max(column, QFontMetrics(durationFont()).horizontalAdvance(*c.duration) + 1);
        }
        // The wider of the sizes and duration lines, plus a 10-pixel gap and the badge when there
        // is one.
        return column + (c.badge ? 10 + ReductionBadge::frameWidth(c.reduction) : 0);
    }
    case Content::Shape::nothing:
        return 0;
    }
    return 0;
}

namespace {

void paintSpinner(QPainter& painter, const QRectF& square, double phase) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = square.center();
    for (int spoke = 0; spoke < 8; ++spoke) {
        const double angle = spoke * M_PI / 4;
        // How far each spoke lags behind the head spoke `floor(phase × 8)`. Example: phase 0.25
        // puts the head at 2; spoke 3 gets age 1 and opacity 8/9, and spoke 1 gets age 7 and
        // opacity 2/9. Adding 16 keeps the `%` operand non-negative while the head is at most 16.
        const int age = (spoke - static_cast<int>(std::floor(phase * 8)) + 16) % 8;
        QPen pen(withOpacity(secondaryText(), 1.0 - age / 9.0), 1.6, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        const QPointF dir(std::cos(angle), std::sin(angle));
        // Each spoke runs from 22% to 46% of the square's width away from its centre.
        painter.drawLine(centre + dir * square.width() * 0.22,
                         centre + dir * square.width() * 0.46);
    }
    painter.restore();
}

} // namespace

void paint(QPainter& painter, const QRect& column, const Content& c, Qt::LayoutDirection direction,
           double spinnerPhase) {
    const int w = width(c);
    // Everything is laid out left to right against the column's right edge, then mirrored.
    const int x0 = column.right() + 1 - w;
    const int cy = column.center().y();
    // Right alignment becomes left for right-to-left, matching the mirrored rectangles.
    const Qt::Alignment trailing = QStyle::visualAlignment(direction, Qt::AlignRight);
    painter.save();
    painter.setLayoutDirection(direction); // the base direction of every line drawn
    switch (c.shape) {
    case Content::Shape::label: {
        int x = x0;
        if (!c.symbol.empty()) {
            const QRect symbol(x, cy - symbolSide / 2, symbolSide, symbolSide);
            SymbolIcon::paint(painter, mirrored(symbol, column, direction), c.symbol,
                              c.symbolColour);
            x += symbolSide + symbolGap;
        }
        painter.setFont(textFont());
        painter.setPen(c.textColour);
        painter.drawText(mirrored(QRect(x, column.top(), column.right() + 1 - x, column.height()),
                                  column, direction),
                         Qt::AlignVCenter | trailing, c.text);
        break;
    }
    case Content::Shape::progress: {
        // What is left of the width after the gap and spinner, so the elided text and the spinner
        // together fill `w`.
        const int textWidth = w - 8 - spinnerSide;
        painter.setFont(textFont());
        painter.setPen(c.textColour);
        const QString shown =
            QFontMetrics(textFont()).elidedText(c.text, Qt::ElideRight, textWidth);
        painter.drawText(
            mirrored(QRect(x0, column.top(), textWidth, column.height()), column, direction),
            Qt::AlignVCenter | trailing, shown);
        const QRect spinner(x0 + textWidth + 8, cy - spinnerSide / 2, spinnerSide, spinnerSide);
        paintSpinner(painter, mirrored(spinner, column, direction), spinnerPhase);
        break;
    }
    case Content::Shape::failed: {
        const QRect symbol(x0, cy - symbolSide / 2, symbolSide, symbolSide);
        SymbolIcon::paint(painter, mirrored(symbol, column, direction), c.symbol, c.symbolColour);
        const int textWidth = w - symbolSide - symbolGap;
        const QStringList lines = failedLines(c.text, c.rightToLeft, textWidth);
        const int lineHeight = QFontMetrics(textFont()).height();
        // The block of lines is centred: two lines of 15 pixels start 15 above the centre.
        const int top = cy - lineHeight * int(lines.size()) / 2;
        painter.setFont(textFont());
        painter.setPen(c.textColour);
        for (int i = 0; i < lines.size(); ++i) {
            const QRect line(x0 + symbolSide + symbolGap, top + i * lineHeight, textWidth,
                             lineHeight);
            painter.drawText(mirrored(line, column, direction), Qt::AlignVCenter | trailing,
                             lines[i]);
        }
        break;
    }
    case Content::Shape::done: {
        const int badge = c.badge ? ReductionBadge::frameWidth(c.reduction) : 0;
        // With a badge, the text column gives up the badge and its 10-pixel gap.
        const int textWidth = c.badge ? w - 10 - badge : w;
        const int sizesHeight = QFontMetrics(sizesFont()).height();
        const int durationHeight = c.duration ? QFontMetrics(durationFont()).height() + 2 : 0;
        // The sizes line and the optional duration line, 2 pixels apart, are centred as one block.
        const int top = cy - (sizesHeight + durationHeight) / 2;
        painter.setFont(sizesFont());
        painter.setPen(primaryText());
        painter.drawText(mirrored(QRect(x0, top, textWidth, sizesHeight), column, direction),
                         Qt::AlignVCenter | trailing, c.sizes);
        if (c.duration) {
            painter.setFont(durationFont());
            painter.setPen(tertiaryText());
            painter.drawText(
                mirrored(QRect(x0, top + sizesHeight + 2, textWidth, durationHeight - 2), column,
                         direction),
                Qt::AlignVCenter | trailing, *c.duration);
        }
        if (c.badge) {
            // The frame spans the column's full height; `ReductionBadge::paint` centres the
            // capsule vertically and puts it at the trailing side.
            const QRect badgeFrame(x0 + textWidth + 10, column.top(), badge, column.height());
            ReductionBadge::paint(painter, mirrored(badgeFrame, column, direction), c.reduction,
                                  direction);
        }
        break;
    }
    case Content::Shape::nothing:
        break;
    }
    painter.restore();
}

} // namespace vellora::StatusView
