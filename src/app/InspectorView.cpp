#include "app/InspectorView.h"

#include "app/AppModel.h"
#include "app/FormatGrid.h"
#include "app/InspectorForm.h"
#include "app/SystemStyle.h"
#include "model/Texts.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace vellora {

using namespace SystemStyle;

InspectorView::InspectorView(AppModel& model, QWidget* parent)
    : QScrollArea(parent), model_(model), shape_(shapeOf(model.settings())) {
    setObjectName(QStringLiteral("InspectorView"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(&model_, &AppModel::settingsChanged, this, &InspectorView::modelChanged);
    connect(&model_, &AppModel::heavyPagesToPictureChanged, this, &InspectorView::sync);
    connect(&model_, &AppModel::passwordChanged, this, &InspectorView::sync);
    connect(&model_, &AppModel::isRunningChanged, this,
            [this] { content_->setEnabled(!model_.isRunning()); });
    rebuild();
}

InspectorView::Shape InspectorView::shapeOf(const ExportSettings& s) {
    return {s.format, s.preset, s.saveNextToOriginal};
}

QStringList InspectorView::sectionHeaders() const {
    QStringList headers;
    for (const auto* section :
         content_->findChildren<InspectorSection*>(QString(), Qt::FindDirectChildrenOnly)) {
        headers << section->header();
    }
    return headers;
}

void InspectorView::modelChanged() {
    const Shape shape = shapeOf(model_.settings());
    if (shape == shape_) {
        sync();
    } else {
        previousPreset_ =
            shape_.format == OutputFormat::pdf ? std::optional(shape_.preset) : std::nullopt;
        shape_ = shape;
        rebuild();
    }
}

void InspectorView::rebuild() {
    // The old form may hold the control whose signal brought us here: let it finish first.
    const int scrolled = verticalScrollBar()->value();
    if (QWidget* old = takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    syncs_.clear();
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("form"));
    sections_ = new QVBoxLayout(content_);
    sections_->setContentsMargins(14, 14, 14, 14);
    sections_->setSpacing(18);

    const OutputFormat format = model_.settings().format;
    addExportAs();
    if (format == OutputFormat::pdf) {
        addQuality();
        addOptimization();
        addSecurity();
    }
    if (isImage(format)) {
        addImageOutput();
    }
    if (format == OutputFormat::pptx) {
        addPPTXNote();
    } else {
        addPageRange();
    }
    addEngine();
    addDestination();
    sections_->addStretch(1);

    content_->setEnabled(!model_.isRunning());
    setWidget(content_);
    sync();
    QTimer::singleShot(0, this, [this, scrolled] { verticalScrollBar()->setValue(scrolled); });
}

void InspectorView::sync() {
    for (const auto& update : syncs_) {
        update();
    }
}

void InspectorView::change(const std::function<void(ExportSettings&)>& edit) {
    model_.updateSettings(edit);
}

InspectorSection* InspectorView::section(const QString& header) {
    auto* s = new InspectorSection(header, content_);
    sections_->addWidget(s);
    return s;
}

QCheckBox* InspectorView::settingToggle(const QString& title, bool ExportSettings::*field,
                                        InspectorSection* into) {
    auto* box = new QCheckBox;
    box->setAccessibleName(title);
    connect(box, &QCheckBox::toggled, this,
            [this, field](bool on) { change([&](ExportSettings& s) { s.*field = on; }); });
    syncs_.push_back([this, box, field] {
        const QSignalBlocker blocker(box);
        box->setChecked(model_.settings().*field);
    });
    into->addRow(formRow(title, box, into));
    return box;
}

QLineEdit* InspectorView::settingText(const QString& title, const QString& placeholder,
                                      std::string ExportSettings::*field, InspectorSection* into) {
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(title);
    edit->setMinimumWidth(120);
    connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) {
        change([&](ExportSettings& s) { s.*field = text.toStdString(); });
    });
    syncs_.push_back([this, edit, field] {
        const QString value = QString::fromStdString(model_.settings().*field);
        if (edit->text() != value) {
            const QSignalBlocker blocker(edit);
            edit->setText(value);
        }
    });
    into->addRow(formRow(title, edit, into));
    return edit;
}

QSlider* InspectorView::settingSlider(double ExportSettings::*field, double minimum, double maximum,
                                      double step) {
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, int(std::lround((maximum - minimum) / step)));
    connect(slider, &QSlider::valueChanged, this, [this, field, minimum, step](int position) {
        change([&](ExportSettings& s) { s.*field = minimum + position * step; });
    });
    syncs_.push_back([this, slider, field, minimum, step] {
        const double value = model_.settings().*field;
        const QSignalBlocker blocker(slider);
        slider->setValue(std::isfinite(value)
                             ? int(std::lround(std::clamp((value - minimum) / step, -1e9, 1e9)))
                             : 0);
    });
    return slider;
}

void InspectorView::addExportAs() {
    InspectorSection* s = section(qs(T("Export As")));
    auto* grid = new FormatGrid(model_.settings().format, [this](OutputFormat format) {
        change([format](ExportSettings& settings) { settings.format = format; });
    });
    grid->setObjectName(QStringLiteral("format"));
    syncs_.push_back([this, grid] { grid->setSelection(model_.settings().format); });
    s->addRow(formRow({}, grid, s));
}

} // namespace vellora
