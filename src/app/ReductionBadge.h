#pragma once
// The capsule that shows a size change in whole percent: "−35%" in green, "+12%" in grey.
#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>

class QPainter;

namespace vellora {

class ReductionBadge final : public QWidget {
    Q_OBJECT
public:
    explicit ReductionBadge(double reduction = 0, QWidget* parent = nullptr);

    void setReduction(double reduction);
    double reduction() const { return reduction_; }

    // Whether a change from `input` to `output` bytes has a percentage: a file that grew from
    // nothing has none, and shows no badge.
    static bool shows(std::int64_t input, std::int64_t output);

    // reduction × 100, halves away from zero; values beyond the integer range are clamped.
    static long long percent(double reduction);
    static QString text(double reduction);
    // The text as drawn: kept whole inside a right-to-left line.
    static QString shownText(double reduction);
    static QColor colour(double reduction);
    // The width the badge needs, at least 56.
    static int frameWidth(double reduction);
    static constexpr int frameHeight = 19;
    // Draws the capsule at the trailing side of `frame`.
    static void paint(QPainter& painter, const QRect& frame, double reduction,
                      Qt::LayoutDirection direction);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double reduction_;
};

} // namespace vellora
