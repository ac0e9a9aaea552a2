/*
 * Draws the whole-percent size change as a capsule, both as a widget and for delegates through the
 * static `paint`. `percent` rounds and bounds the ratio. `text`, `colour` and `frameWidth` are all
 * derived from that percent, so the drawn label, its tint and the space reserved for it agree. The
 * widget keeps only `reduction_` and paints through the same static helper.
 */
#include "app/ReductionBadge.h"

#include "app/Bidi.h"
#include "app/SystemStyle.h"
#include "app/Theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <limits>

namespace vellora {

namespace {

const QFont& badgeFont() {
    // Built once, on first use.
    static const QFont font = SystemStyle::interfaceFont(11, QFont::Bold);
    return font;
}

} // namespace

ReductionBadge::ReductionBadge(double reduction, QWidget* parent)
    : QWidget(parent), reduction_(reduction) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ReductionBadge::setReduction(double reduction) {
    // Only a real change triggers relayout and repaint; `updateGeometry` is needed because the
    // width depends on the text.
    if (reduction != reduction_) {
        reduction_ = reduction;
        updateGeometry();
        update();
    }
}

bool ReductionBadge::shows(std::int64_t input, std::int64_t output) {
    // Example: 0 → 500 bytes gives false (no badge), and 0 → 0 gives true.
    return input > 0 || output <= 0;
}

long long ReductionBadge::percent(double reduction) {
    const double value = std::round(reduction * 100); // std::round rounds halves away from zero
    // NaN and infinity give 0, so they read "±0%".
    if (!std::isfinite(value)) {
        return 0;
    }
    // Half the `long long` range, so the clamped double converts exactly; the maximum itself
    // rounds up to 2^63 as a double, which lies outside the range.
    constexpr double limit = static_cast<double>(std::numeric_limits<long long>::max() / 2);
    return static_cast<long long>(std::clamp(value, -limit, limit));
}

QString ReductionBadge::text(double reduction) {
    const long long p = percent(reduction);
    if (p == 0) {
        return QStringLiteral("±0%");
    }
    if (p > 0) {
        // A positive reduction is a smaller file, written with U+2212: 0.35 gives "−35%", and
        // −0.12 gives "+12%".
        return QStringLiteral("\u2212%1%").arg(p);
    }
    return QStringLiteral("+%1%").arg(-p);
}

QString ReductionBadge::shownText(double reduction) {
    return Bidi::quantity(text(reduction));
}

QColor ReductionBadge::colour(double reduction) {
    // Only a reduction of at least 1% is tinted positive; 0.004 rounds to 0 and stays grey.
    return percent(reduction) >= 1 ? Theme::positive() : SystemStyle::secondaryText();
}

int ReductionBadge::frameWidth(double reduction) {
    const int capsule = QFontMetrics(badgeFont()).horizontalAdvance(text(reduction)) + 16;
    // Example: text 30 wide gives 46, which is raised to 56.
    return std::max(56, capsule);
}

void ReductionBadge::paint(QPainter& painter, const QRect& frame, double reduction,
                           Qt::LayoutDirection direction) {
    const QFont font = badgeFont();
    const QString label = shownText(reduction);
    const QColor colour = ReductionBadge::colour(reduction);
    const int width = QFontMetrics(font).horizontalAdvance(label) + 16;
    const int height = frameHeight;
    // The capsule is only as wide as its label and hugs the trailing edge: the left edge for
    // right-to-left, the right edge otherwise.
    const int x = direction == Qt::RightToLeft ? frame.left() : frame.right() + 1 - width;
    const QRectF capsule(x, frame.center().y() - height / 2.0 + 0.5, width, height);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setLayoutDirection(direction);
    QPainterPath path;
    // A radius of half the height gives fully round ends.
    path.addRoundedRect(capsule, height / 2.0, height / 2.0);
    // The fill is the text colour at 14% opacity.
    painter.fillPath(path, SystemStyle::withOpacity(colour, 0.14));
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(capsule, Qt::AlignCenter, label);
    painter.restore();
}

QSize ReductionBadge::sizeHint() const {
    return QSize(frameWidth(reduction_), frameHeight);
}

void ReductionBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), reduction_, layoutDirection());
}

} // namespace vellora
