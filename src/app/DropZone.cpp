/*
 * Builds the empty window's invitation and animates it while files hover. DropZone lays out the
 * illustration, a title and subtitle, the Choose Files button and a row of format chips, and
 * paints a dashed frame whose colour and width follow targeted_. setTargeted passes each change on
 * to DropIllustration, which animates openness_ from its current value towards 0 or 1 and repaints
 * its fan of three cards at each step. The button only asks the model to present its open panel.
 */
#include "app/DropZone.h"

#include "app/AppModel.h"
#include "app/Drawing.h"
#include "app/ProminentButton.h"
#include "app/SymbolIcon.h"
#include "app/SystemStyle.h"
#include "app/Theme.h"
#include "model/Texts.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace vellora {

using namespace SystemStyle;

namespace {

// Card size in points; each card is drawn around its own centre, so its rectangle starts at minus
// half these sizes.
constexpr double cardWidth = 92;
constexpr double cardHeight = 118;

QLabel* chipLabel(const QString& tag, QWidget* parent) {
    auto* chip = new QLabel(tag, parent);
    chip->setFont(interfaceFont(10, QFont::DemiBold));
    chip->setContentsMargins(7, 3, 7, 3);
    // The chip colours are read from the system style when the chip is made and then written into
    // its style sheet, so they stay as they were at that moment.
    const QColor fill = withOpacity(quaternaryFill(), 0.6);
    const QColor ink = secondaryText();
    chip->setStyleSheet(
        QStringLiteral("QLabel { background: rgba(%1,%2,%3,%4); color: rgba(%5,%6,%7,%8);"
                       " border-radius: 8px; padding: 3px 7px; }")
            .arg(fill.red())
            .arg(fill.green())
            .arg(fill.blue())
            .arg(fill.alpha())
            .arg(ink.red())
            .arg(ink.green())
            .arg(ink.blue())
            .arg(ink.alpha()));
    chip->setContentsMargins(0, 0, 0, 0);
    return chip;
}

} // namespace

DropIllustration::DropIllustration(bool targeted, QWidget* parent)
    : QWidget(parent), openness_(targeted ? 1 : 0), animation_(new QVariantAnimation(this)) {
    setFixedHeight(150);
    // A spring of response 0.35 s and damping 0.7 settles with a small overshoot.
    animation_->setDuration(450);
    // OutBack overshoots past the end value before settling, so openness_ briefly leaves the 0 to
    // 1 range and angle and shift go a little beyond their limits.
    animation_->setEasingCurve(QEasingCurve(QEasingCurve::OutBack));
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        openness_ = value.toDouble();
        update();
    });
}

void DropIllustration::setTargeted(bool targeted) {
    // Stopping first and starting from the current openness_ lets a reversal mid-animation turn
    // back from where the fan is instead of jumping to an end.
    animation_->stop();
    animation_->setStartValue(openness_);
    animation_->setEndValue(targeted ? 1.0 : 0.0);
    animation_->start();
}

QSize DropIllustration::sizeHint() const {
    return QSize(260, 150);
}

void DropIllustration::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At rest the angle is 9° and the shift 24; fully open they are 14° and 34; halfway, at
    // openness 0.5, they are 11.5° and 29.
    const double angle = 9 + (14 - 9) * openness_;
    const double shift = 24 + (34 - 24) * openness_;
    // In a right-to-left layout the fan mirrors: every offset and rotation changes sign.
    const double direction = layoutDirection() == Qt::RightToLeft ? -1 : 1;
    const QPointF centre(width() / 2.0, height() / 2.0);
    const QRectF card(-cardWidth / 2, -cardHeight / 2, cardWidth, cardHeight);

    // Cards i = 0, 1 and 2 sit at −shift, 0 and +shift with rotations −angle, 0 and +angle; the
    // last drawn, i = 2, lies on top and takes the accent gradient.
    for (int i = 0; i < 3; ++i) {
        painter.save();
        painter.translate(centre + QPointF((i - 1) * shift * direction, 0));
        painter.rotate((i - 1) * angle * direction);
        QPainterPath path;
        path.addRoundedRect(card, 14, 14);
        Drawing::softShadow(painter, path, 0.12, 10, 6);
        if (i == 2) {
            painter.fillPath(path, Theme::accentGradient(card, layoutDirection()));
        } else {
            painter.fillPath(path, windowBackground());
            painter.setPen(QPen(separator(), 1));
            // The border is inset by half its 1-point pen so that it lies within the card's fill,
            // with the radius reduced to match.
            painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 13.5, 13.5);
        }
        painter.restore();
    }
    painter.save();
    painter.translate(centre);
    // The arrow's frame turns about the centre first and then moves along the turned axis by the
    // shift, drawing the arrow white.
    painter.rotate(angle * direction);
    painter.translate(shift * direction, 0);
    SymbolIcon::paint(painter, QRectF(-21, -21, 42, 42), "arrow.down.doc.fill", Qt::white);
    painter.restore();
}

QStringList DropZone::defaultChips() {
    return {"PPTX",    "PPT", "KEY", "DOCX", "XLSX", "PAGES",
            "NUMBERS", "PDF", "PNG", "JPG",  "HEIC", "TXT"};
}

DropZone::DropZone(AppModel& model, bool targeted, QStringList chips, QWidget* parent)
    : QWidget(parent), targeted_(targeted), chips_(std::move(chips)) {
    setObjectName(QStringLiteral("DropZone"));
    auto* outer = new QVBoxLayout(this);
    // The frame's 24-point inset from paintEvent plus 40 points of padding inside it.
    outer->setContentsMargins(24 + 40, 24 + 40, 24 + 40, 24 + 40);
    outer->setSpacing(26);
    // This stretch and the one at the end centre the whole block vertically.
    outer->addStretch(1);

    illustration_ = new DropIllustration(targeted, this);
    outer->addWidget(illustration_);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    auto* title = new QLabel(qs(T("Drop files to export")), this);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(interfaceFont(28, QFont::DemiBold));
    title->setAlignment(Qt::AlignCenter);
    texts->addWidget(title);
    auto* subtitle =
        new QLabel(qs(T("Presentations, documents, spreadsheets, PDFs and images — exported "
                        "to PDF or images with precise control over quality and file size.")),
                   this);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setFont(interfaceFont(15));
    subtitle->setWordWrap(true);
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setMaximumWidth(520);
    QPalette palette = subtitle->palette();
    palette.setColor(QPalette::WindowText, secondaryText());
    subtitle->setPalette(palette);
    // Centred, as wide as it may be up to 520: the stretches take only what is left over.
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(subtitle, 100);
    centred->addStretch(1);
    texts->addLayout(centred);
    outer->addLayout(texts);

    chooseButton_ = new ProminentButton("folder", qs(T("Choose Files…")), this);
    chooseButton_->setObjectName(QStringLiteral("chooseFiles"));
    // The lambda holds the model by reference, so the model must outlive this zone.
    connect(chooseButton_, &QPushButton::clicked, this, [&model] { model.presentOpenPanel(); });
    outer->addWidget(chooseButton_, 0, Qt::AlignHCenter);

    auto* chipRow = new QHBoxLayout;
    chipRow->setSpacing(6);
    chipRow->addStretch(1);
    for (const QString& tag : chips_) {
        chipRow->addWidget(chipLabel(tag, this));
    }
    chipRow->addStretch(1);
    outer->addLayout(chipRow);
    outer->addStretch(1);
}

void DropZone::setTargeted(bool targeted) {
    // A call with the state the zone already has does nothing, so the animation is not restarted.
    if (targeted != targeted_) {
        targeted_ = targeted;
        illustration_->setTargeted(targeted);
        update();
    }
}

void DropZone::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The frame stands 24 points inside the widget, the same inset that the layout's margins start
    // from.
    const QRectF area = QRectF(rect()).adjusted(24, 24, -24, -24);
    // Targeted: a 6% accent fill under a 2.5-point accent dash; at rest: only a 1.5-point dash in
    // the quaternary fill.
    if (targeted_) {
        QPainterPath path;
        path.addRoundedRect(area, 24, 24);
        painter.fillPath(path, withOpacity(Theme::accent(), 0.06));
        Drawing::dashedFrame(painter, area, 24, 2.5, Theme::accent());
    } else {
        Drawing::dashedFrame(painter, area, 24, 1.5, quaternaryFill());
    }
}

} // namespace vellora
