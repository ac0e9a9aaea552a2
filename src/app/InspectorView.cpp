/*
 * Hosts the inspector form in a vertically scrolling area and keeps it in step with AppModel.
 * While build() creates the sections in order, each control registers a closure in syncs_ that
 * copies model state into it. A control may also register a visibility predicate in conditional_.
 * Edits go to the model through change(), and the model's change signals call sync(), which
 * applies visibility first and then runs every closure. A language change rebuilds the whole form
 * on a later event-loop pass and keeps the scroll position.
 */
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
    : QScrollArea(parent), model_(model) {
    setObjectName(QStringLiteral("InspectorView"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to the form's controls, which bring themselves into view; the scrolled area is
    // no stop of its own.
    setFocusPolicy(Qt::NoFocus);
    connect(&model_, &AppModel::settingsChanged, this, &InspectorView::sync);
    connect(&model_, &AppModel::heavyPagesToPictureChanged, this, &InspectorView::sync);
    connect(&model_, &AppModel::passwordChanged, this, &InspectorView::sync);
    connect(&model_, &AppModel::isRunningChanged, this,
            [this] { content_->setEnabled(!model_.isRunning()); });
    connect(&model_, &AppModel::arabicChanged, this, &InspectorView::rebuild);
    build();
}

// Only shown sections are listed. A section without a header contributes an empty string.
QStringList InspectorView::sectionHeaders() const {
    QStringList headers;
    for (const auto* section :
         content_->findChildren<InspectorSection*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!section->isHidden()) {
            headers << section->header();
        }
    }
    return headers;
}

void InspectorView::build() {
    // The closures and predicates point at the old form's widgets, so they are dropped before any
    // new widget registers.
    syncs_.clear();
    conditional_.clear();
    // Resetting shownPreset_ keeps the first sync after a build from playing an unfold animation.
    shownPreset_.reset();
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("form"));
    // While the form is disabled during a run, an empty field's placeholder ("None", "All")
    // stays fainter than a value would be, so that it does not read as one.
    QPalette colours = content_->palette();
    QColor faint = colours.color(QPalette::Disabled, QPalette::Text);
    // The placeholder uses half the disabled text's opacity; for example, an alpha of 0.6 becomes
    // 0.3.
    faint.setAlphaF(faint.alphaF() * 0.5);
    colours.setColor(QPalette::Disabled, QPalette::PlaceholderText, faint);
    content_->setPalette(colours);
    sections_ = new QVBoxLayout(content_);
    sections_->setContentsMargins(14, 14, 14, 14);
    sections_->setSpacing(18);

    addExportAs();
    addQuality();
    addOptimization();
    addSecurity();
    addImageOutput();
    addPPTXNote();
    addPageRange();
    addEngine();
    addDestination();
    sections_->addStretch(1);

    // The current running state is applied to the new form before it is shown.
    content_->setEnabled(!model_.isRunning());
    setWidget(content_);
    // A first sync gives every control its model value and the right visibility.
    sync();
}

void InspectorView::rebuild() {
    // Every text of the form changes with the language; the form is made again, once the
    // switch has returned.
    if (rebuildPending_) {
        // Repeated requests arriving before the timer fires collapse into a single rebuild.
        return;
    }
    rebuildPending_ = true;
    QTimer::singleShot(0, this, [this] {
        rebuildPending_ = false;
        const int scrolled = verticalScrollBar()->value();
        // takeWidget detaches the old form without deleting it. Hiding it and calling deleteLater
        // removes it only after events already queued for it are handled.
        if (QWidget* old = takeWidget()) {
            old->hide();
            old->deleteLater();
        }
        build();
        // The old scroll offset is applied on a further pass, after the new content has been set,
        // instead of immediately.
        QTimer::singleShot(0, this, [this, scrolled] { verticalScrollBar()->setValue(scrolled); });
    });
}

void InspectorView::showWhile(QWidget* part, std::function<bool(const ExportSettings&)> when) {
    // Predicates run on every sync, in the order they were registered.
    conditional_.emplace_back(part, std::move(when));
}

void InspectorView::showSections() {
    // Hidden first, then shown, so the form never holds both sets at once.
    const ExportSettings& settings = model_.settings();
    for (const auto& [part, when] : conditional_) {
        if (!when(settings)) {
            part->setVisible(false);
        }
    }
    for (const auto& [part, when] : conditional_) {
        if (when(settings)) {
            part->setVisible(true);
        }
    }
}

void InspectorView::sync() {
    showSections();
    for (const auto& update : syncs_) {
        update();
    }
}

void InspectorView::change(const std::function<void(ExportSettings&)>& edit) {
    // Every control's edit goes through updateSettings. The model's settingsChanged signal then
    // drives the sync that updates the form.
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
    // textEdited fires only on user typing. The sync below compares before calling setText, so
    // echoes of the user's own typing do not reset the field.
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
    // The slider works in integer steps from the minimum. For example, 36 to 600 with step 1 gives
    // the range 0 to 564.
    slider->setRange(0, int(std::lround((maximum - minimum) / step)));
    connect(slider, &QSlider::valueChanged, this, [this, field, minimum, step](int position) {
        // A slider position maps back as minimum + position × step; position 350 with minimum 0.3
        // and step 0.001 gives 0.65.
        change([&](ExportSettings& s) { s.*field = minimum + position * step; });
    });
    syncs_.push_back([this, slider, field, minimum, step] {
        const double value = model_.settings().*field;
        const QSignalBlocker blocker(slider);
        // A non-finite value shows position 0. A finite value is clamped to ±1e9 before rounding
        // so the int conversion stays in range, and QSlider then bounds it to its own range. For
        // example, 0.65 maps to 350.
        slider->setValue(std::isfinite(value)
                             ? int(std::lround(std::clamp((value - minimum) / step, -1e9, 1e9)))
                             : 0);
    });
    return slider;
}

void InspectorView::addExportAs() {
    InspectorSection* s = section(qs(T("Export As")));
    // The grid reports every clicked tile, including the one already chosen, and each click writes
    // that format.
    auto* grid = new FormatGrid(model_.settings().format, [this](OutputFormat format) {
        change([format](ExportSettings& settings) { settings.format = format; });
    });
    grid->setObjectName(QStringLiteral("format"));
    // The grid's selection follows the model on each sync.
    syncs_.push_back([this, grid] { grid->setSelection(model_.settings().format); });
    s->addRow(formRow({}, grid, s));
}

} // namespace vellora
