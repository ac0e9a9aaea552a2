/*
 * Builds the pieces the inspector form is made of. A section stacks an optional header label, a
 * SectionBox holding the rows, and any footers in one vertical column. Rows go into the box's own
 * layout, and the box paints a rounded border and row dividers around them. formRow pairs a
 * wrapping title with a control, secondaryLabel makes the small faint labels used for footers and
 * hints, and FormPicker lets a wide picker shrink.
 */
#include "app/InspectorForm.h"

#include "app/SystemStyle.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

namespace vellora {

using namespace SystemStyle;

// Draws the border, then walks the box's layout in order and draws a one-pixel divider at the top
// edge of each visible row after the first visible one. The divider spans the width between the
// layout's left and right margins.
void SectionBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(sectionBorder(), 1));
    painter.setBrush(sectionFill());
    // The half-pixel inset keeps the one-pixel antialiased stroke inside the widget instead of
    // clipping it at the edges.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    // A thin divider above every shown row but the first; hidden rows take theirs with them.
    const QMargins margins = layout() ? layout()->contentsMargins() : QMargins();
    bool first = true;
    for (int i = 0; layout() && i < layout()->count(); ++i) {
        const QWidget* row = layout()->itemAt(i)->widget();
        // Stretches, spacers and hidden rows are skipped. If the first row is hidden, the next
        // shown row counts as first and gets no divider.
        if (!row || row->isHidden()) {
            continue;
        }
        if (!first) {
            painter.fillRect(QRect(margins.left(), row->geometry().top(),
                                   width() - margins.left() - margins.right(), 1),
                             separator());
        }
        first = false;
    }
}

InspectorSection::InspectorSection(const QString& header, QWidget* parent)
    : QWidget(parent), header_(header) {
    // The header doubles as the object name, so a section can be looked up by it. Every section
    // without a header shares the name "section".
    setObjectName(header.isEmpty() ? QStringLiteral("section") : header);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(5);
    if (!header.isEmpty()) {
        auto* title = new QLabel(header, this);
        title->setObjectName(QStringLiteral("header"));
        title->setFont(interfaceFont(11, QFont::DemiBold));
        title->setContentsMargins(8, 0, 8, 0);
        QPalette palette = title->palette();
        palette.setColor(QPalette::WindowText, secondaryText());
        title->setPalette(palette);
        column_->addWidget(title);
    }
    box_ = new SectionBox(this);
    box_->setObjectName(QStringLiteral("box"));
    rows_ = new QVBoxLayout(box_);
    rows_->setContentsMargins(10, 4, 10, 4);
    // Rows touch (spacing 0), so the divider drawn at a row's top falls exactly between
    // neighbours. The rows' own vertical margins provide the gap.
    rows_->setSpacing(0);
    column_->addWidget(box_);
}

void InspectorSection::addRow(QWidget* row) {
    // Reparenting into the box keeps the row inside the rounded area that SectionBox paints.
    row->setParent(box_);
    rows_->addWidget(row);
}

void InspectorSection::setFooter(const QString& text) {
    // Each call appends another label below the box; footerLabel() returns only the most recent
    // one.
    footerLabel_ = secondaryLabel(text, this);
    footerLabel_->setObjectName(QStringLiteral("footer"));
    footerLabel_->setWordWrap(true);
    footerLabel_->setContentsMargins(8, 0, 8, 0);
    column_->addWidget(footerLabel_);
}

void InspectorSection::setFooterWidget(QWidget* footer) {
    footer->setParent(this);
    footer->setContentsMargins(8, 0, 8, 0);
    column_->addWidget(footer);
}

QWidget* formRow(const QString& title, QWidget* control, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(8);
    if (!title.isEmpty()) {
        auto* label = new QLabel(title, row);
        label->setObjectName(QStringLiteral("title"));
        label->setFont(interfaceFont(13));
        label->setWordWrap(true); // long titles take a second line rather than widen the column
        // A title of a few words keeps them on one line; the control beside it gives way.
        constexpr int widestUnwrapped = 170;
        // The minimum is the title's one-line width plus one pixel, capped at 170. A 120-pixel
        // title therefore never wraps, while a 300-pixel title may be squeezed to 170 and wrap
        // onto a second line.
        label->setMinimumWidth(
            std::min(QFontMetrics(label->font()).horizontalAdvance(title) + 1, widestUnwrapped));
        // The label gets stretch 1 and the control stretch 0, so spare width goes to the title and
        // the control stays at its own size on the trailing side.
        layout->addWidget(label, 1, Qt::AlignVCenter);
        layout->addWidget(control, 0, Qt::AlignVCenter);
    } else {
        // With no title, the control takes the whole row.
        layout->addWidget(control, 1);
    }
    control->setParent(row);
    return row;
}

QSize FormPicker::minimumSizeHint() const {
    // The minimum width is the smaller of 90 and the preferred width. A picker whose longest item
    // needs 160 may shrink to 90, while one needing 60 keeps 60.
    return QSize(std::min(90, sizeHint().width()), QComboBox::minimumSizeHint().height());
}

QLabel* secondaryLabel(const QString& text, QWidget* parent, double size) {
    auto* label = new QLabel(text, parent);
    label->setFont(interfaceFont(size));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryText());
    label->setPalette(palette);
    return label;
}

} // namespace vellora
