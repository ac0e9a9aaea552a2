/*
 * Lays out a message strip as one horizontal row: a tinted symbol, a wrapping plain-text label, an
 * optional action button and a close button. Behind the row it paints a faint tint and a bottom
 * rule. The QString constructor wraps its text as foreign LocalText and delegates to the LocalText
 * one, so both share a single layout. Button clicks call the stored callbacks only when they are
 * non-empty.
 */
#include "app/Banner.h"

#include "app/Bidi.h"
#include "app/SymbolIcon.h"
#include "app/SystemStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

namespace vellora {

using namespace SystemStyle;

Banner::Banner(std::string symbol, QColor tint, const QString& text,
               std::optional<QString> actionTitle, std::function<void()> action,
               std::function<void()> onClose, QWidget* parent)
    : Banner(std::move(symbol), tint, LocalText::foreign(text.toStdString()),
             std::move(actionTitle), std::move(action), std::move(onClose), parent) {}

Banner::Banner(std::string symbol, QColor tint, const LocalText& text,
               std::optional<QString> actionTitle, std::function<void()> action,
               std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), tint_(tint), text_(QString::fromStdString(text.text())) {
    setObjectName(QStringLiteral("Banner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 9, 18, 9);
    row->setSpacing(10);

    auto* symbolLabel = new QLabel(this);
    // The pixmap is rendered at the widget's device pixel ratio as it stands now. The symbol's
    // name also becomes the label's object name, so the label can be found by it.
    symbolLabel->setPixmap(SymbolIcon::pixmap(symbol, tint, 15, devicePixelRatioF()));
    symbolLabel->setObjectName(QString::fromStdString(symbol));
    row->addWidget(symbolLabel, 0, Qt::AlignVCenter);

    // labelMessage turns line breaks into blanks and puts a direction mark before our own texts.
    // The plain-text format shows markup-like text literally.
    textLabel_ = new QLabel(Bidi::labelMessage(text), this);
    textLabel_->setWordWrap(true);
    textLabel_->setFont(interfaceFont(12));
    textLabel_->setTextFormat(Qt::PlainText);
    row->addWidget(textLabel_, 1, Qt::AlignVCenter);

    // Without a title no button is made, so `actionButton()` stays null. The action is copied into
    // the lambda and checked for emptiness only when clicked.
    if (actionTitle) {
        actionButton_ = new QPushButton(*actionTitle, this);
        connect(actionButton_, &QPushButton::clicked, this, [action] {
            if (action) {
                action();
            }
        });
        row->addWidget(actionButton_, 0, Qt::AlignVCenter);
    }

    closeButton_ = new QToolButton(this);
    closeButton_->setAutoRaise(true);
    closeButton_->setIcon(SymbolIcon::icon("xmark", secondaryText()));
    closeButton_->setIconSize(QSize(13, 13));
    closeButton_->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; }"));
    closeButton_->setCursor(Qt::PointingHandCursor);
    connect(closeButton_, &QToolButton::clicked, this, [onClose] {
        if (onClose) {
            onClose();
        }
    });
    row->addWidget(closeButton_, 0, Qt::AlignVCenter);
}

QString Banner::text() const {
    return text_;
}

void Banner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The tint is drawn at 10% opacity over the whole strip, then a one-pixel separator is drawn
    // along the bottom edge.
    painter.fillRect(rect(), withOpacity(tint_, 0.10));
    painter.fillRect(QRect(0, height() - 1, width(), 1), separator());
}

} // namespace vellora
