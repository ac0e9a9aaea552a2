#pragma once
// The grouped form the inspector is built from: sections with a header, a rounded box of rows
// and a footer; rows with a title on the leading side and a control on the trailing side.
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace vellora {

// The rounded box behind a section's rows.
class SectionBox final : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class InspectorSection final : public QWidget {
    Q_OBJECT
public:
    // An empty header leaves the section without one.
    InspectorSection(const QString& header, QWidget* parent);

    // Adds a row to the box; a thin divider stands above every shown row but the first.
    void addRow(QWidget* row);
    void setFooter(const QString& text);
    void setFooterWidget(QWidget* footer);
    QString header() const { return header_; }
    QLabel* footerLabel() const { return footerLabel_; }

private:
    QString header_;
    QVBoxLayout* column_;
    SectionBox* box_;
    QVBoxLayout* rows_;
    QLabel* footerLabel_ = nullptr;
};

// A row: the title on the leading side, then `control`, or the control alone with no title.
QWidget* formRow(const QString& title, QWidget* control, QWidget* parent);

// A pop-up picker as wide as its longest item when there is room, narrower when there is not.
class FormPicker final : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    QSize minimumSizeHint() const override;
};

QLabel* secondaryLabel(const QString& text, QWidget* parent, double size = 11);

} // namespace vellora
