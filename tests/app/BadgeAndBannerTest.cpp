/*
 * Checks small display pieces by what they produce: the badge's percent text and colour, the
 * theme's colours, the gradient's two ends painted into an image in both directions, and the
 * banner's buttons and text wrapping.
 */
#include "ViewsTestSupport.h"
#include "app/Banner.h"
#include "app/ReductionBadge.h"
#include "app/SystemStyle.h"
#include "app/Theme.h"

#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

namespace vellora::test {
namespace {

TEST(ReductionBadgeTest, TextAndColourFollowTheRoundedPercent) {
    struct Case {
        double reduction;
        const char* text;
        bool green;
    };
    // The percent is the reduction times 100, rounded half away from zero: 0.005 gives −1% in
    // green, while 0.004 gives ±0%. A negative reduction, a growth, reads with + and is never
    // green. The case 1e300 only has to start with the minus sign.
    const Case cases[] = {
        {0.004, "±0%", false},  {0.005, "\u22121%", true},  {0.35, "\u221235%", true},
        {0.345, "\u221235%", true}, {-0.12, "+12%", false}, {-0.004, "±0%", false},
        {-0.005, "+1%", false}, {0, "±0%", false},          {1e300, "\u2212", true},
    };
    for (const Case& c : cases) {
        const QString text = ReductionBadge::text(c.reduction);
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.text))) << c.reduction << " " << text.toStdString();
        EXPECT_EQ(ReductionBadge::colour(c.reduction),
                  c.green ? Theme::positive() : SystemStyle::secondaryText())
            << c.reduction;
    }
    EXPECT_EQ(ReductionBadge::percent(-0.005), -1);
    // NaN yields 0 rather than an undefined rounding.
    EXPECT_EQ(ReductionBadge::percent(std::nan("")), 0);
    EXPECT_GE(ReductionBadge::frameWidth(0.5), 56);
}

TEST(ThemeTest, ColoursAndGradientEnds) {
    EXPECT_EQ(Theme::accent(), QColor::fromRgbF(0.9f, 0.33f, 0.2f));
    EXPECT_EQ(Theme::positive(), QColor::fromRgbF(0.16f, 0.62f, 0.38f));
    QImage image(100, 100, QImage::Format_ARGB32);
    // The gradient runs from the leading top corner to the trailing bottom corner. In
    // right-to-left the leading edge is the right one, so the pixels read swap between x 0 and x
    // 99.
    for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        QPainter painter(&image);
        painter.fillRect(image.rect(), Theme::accentGradient(QRectF(image.rect()), direction));
        painter.end();
        const bool rtl = direction == Qt::RightToLeft;
        const QColor leading = image.pixelColor(rtl ? 99 : 0, 0);
        const QColor trailing = image.pixelColor(rtl ? 0 : 99, 99);
        EXPECT_NEAR(leading.redF(), 1.0, 0.02);
        EXPECT_NEAR(leading.greenF(), 0.52, 0.02);
        EXPECT_NEAR(trailing.redF(), 0.84, 0.02);
        EXPECT_NEAR(trailing.blueF(), 0.3, 0.02);
    }
}

// Each button runs only its own closure, once per click, and the close button can be clicked
// again. Without action text no action button is made.
TEST(BannerTest, ButtonsRunTheirClosuresOnly) {
    int actions = 0;
    int closes = 0;
    Banner withAction("info.circle", Qt::red, "Problem", QString("Open Settings"), [&] { ++actions; },
                      [&] { ++closes; });
    ASSERT_NE(withAction.actionButton(), nullptr);
    EXPECT_EQ(withAction.actionButton()->text(), "Open Settings");
    withAction.actionButton()->click();
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(closes, 0);
    withAction.closeButton()->click();
    withAction.closeButton()->click();
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(actions, 1);

    Banner noAction("info.circle", Qt::gray, "Notice", std::nullopt, {}, [] {});
    EXPECT_EQ(noAction.actionButton(), nullptr);
    EXPECT_EQ(noAction.text(), "Notice");
}

// Heights are asked for a width of 500, where the repeated text wraps onto many lines, so the long
// strip must be more than 20 px taller.
TEST(BannerTest, LongTextWrapsAndTheStripGrows) {
    Banner shortBanner("info.circle", Qt::gray, "Short", std::nullopt, {}, [] {});
    Banner longBanner("info.circle", Qt::gray, QString("A long message that goes on. ").repeated(20),
                      std::nullopt, {}, [] {});
    shortBanner.resize(500, shortBanner.heightForWidth(500));
    const int shortHeight = shortBanner.layout()->totalHeightForWidth(500);
    const int longHeight = longBanner.layout()->totalHeightForWidth(500);
    EXPECT_GT(longHeight, shortHeight + 20);
}

} // namespace
} // namespace vellora::test
