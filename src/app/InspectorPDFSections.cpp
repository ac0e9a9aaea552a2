// The inspector's sections for PDF output: quality presets, optimization and security.
#include "app/AppModel.h"
#include "app/Bidi.h"
#include "app/ChoiceGroup.h"
#include "app/InspectorForm.h"
#include "app/InspectorView.h"
#include "app/PresetRow.h"
#include "app/SettingsTexts.h"
#include "app/SymbolIcon.h"
#include "app/SystemStyle.h"
#include "model/Texts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPropertyAnimation>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace vellora {

using namespace SystemStyle;

namespace {

QLabel* valueLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(interfaceFont(13, QFont::Normal));
    return label;
}

// A slider with its two end labels beside it.
QWidget* sliderWithEnds(QSlider* slider, const QString& low, const QString& high) {
    // The row is built without a parent; the caller's layout adopts it. The slider takes all extra
    // width between its two small end labels.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(secondaryLabel(low, row, 10));
    slider->setParent(row);
    layout->addWidget(slider, 1);
    layout->addWidget(secondaryLabel(high, row, 10));
    return row;
}

// Controls that a preset row brings in open with a short, slightly springy unfolding.
void unfold(QWidget* controls) {
    // Any animation still running from an earlier unfold is stopped first. Each one is started
    // with DeleteWhenStopped, so stopping deletes it, and two animations never drive maximumHeight
    // at once.
    for (auto* running :
         controls->findChildren<QPropertyAnimation*>(QString(), Qt::FindDirectChildrenOnly)) {
        running->stop(); // deletes it
    }
    auto* animation = new QPropertyAnimation(controls, "maximumHeight", controls);
    animation->setDuration(280);
    animation->setStartValue(0);
    // The animation ends at the preferred height. OutBack overshoots slightly past it before
    // settling, which gives the springy feel.
    animation->setEndValue(controls->sizeHint().height());
    animation->setEasingCurve(QEasingCurve(QEasingCurve::OutBack));
    // When the animation finishes, the height cap is lifted so the block can grow later, for
    // example when its text wraps.
    QObject::connect(animation, &QPropertyAnimation::finished, controls,
                     [controls] { controls->setMaximumHeight(QWIDGETSIZE_MAX); });
    // The block is collapsed before the first frame so it does not flash at full height.
    controls->setMaximumHeight(0);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// A shared visibility predicate for the sections that only apply to PDF output.
bool forPDF(const ExportSettings& settings) {
    return settings.format == OutputFormat::pdf;
}

} // namespace

void InspectorView::addQuality() {
    InspectorSection* s = section(qs(T("Quality & File Size")));
    showWhile(s, forPDF);
    std::vector<PresetRow*> rows;
    for (QualityPreset preset : allCases<QualityPreset>()) {
        // A row's callback only writes its preset into the settings. The row's selected look is
        // set back by the sync, not by the click.
        auto* row = new PresetRow(preset, false, [this, preset] {
            change([preset](ExportSettings& settings) { settings.preset = preset; });
        });
        s->addRow(row);
        rows.push_back(row);
    }
    // The group reads which row is selected through this predicate. That is why refresh() must
    // follow the setSelected calls in the sync below.
    auto* group = new ChoiceGroup(
        std::vector<QAbstractButton*>(rows.begin(), rows.end()),
        [](const QAbstractButton& row) { return static_cast<const PresetRow&>(row).isSelected(); },
        1, s);
    QWidget* custom = customControls();
    QWidget* target = targetControls();
    s->addRow(custom);
    s->addRow(target);
    showWhile(custom, [](const ExportSettings& settings) {
        return settings.preset == QualityPreset::custom;
    });
    showWhile(target, [](const ExportSettings& settings) {
        return settings.preset == QualityPreset::targetSize;
    });
    // An empty footer is created here so that footerLabel() is not null when the sync fills in the
    // chosen preset's text.
    s->setFooter(QString());
    syncs_.push_back([this, s, rows, group, custom, target] {
        const QualityPreset chosen = model_.settings().preset;
        for (PresetRow* row : rows) {
            row->setSelected(row->preset() == chosen);
        }
        group->refresh();
        s->footerLabel()->setText(Bidi::quantitiesKept(SettingsTexts::presetFooter(chosen)));
        // The block unfolds only when the preset actually changes after a first sync, and only
        // while PDF is chosen. shownPreset_ is empty after a build, so nothing animates at
        // startup, on a rebuild, or while the section is hidden.
        if (shownPreset_ && *shownPreset_ != chosen &&
            model_.settings().format == OutputFormat::pdf) {
            if (chosen == QualityPreset::custom) {
                unfold(custom);
            } else if (chosen == QualityPreset::targetSize) {
                unfold(target);
            }
        }
        shownPreset_ = chosen;
    });
}

QWidget* InspectorView::customControls() {
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("customControls"));
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 4, 0, 4);
    stack->setSpacing(10);

    auto* ppi = valueLabel(block);
    ppi->setObjectName(QStringLiteral("customPPIValue"));
    stack->addWidget(formRow(qs(T("Max image resolution")), ppi, block));
    // The range 36 to 600 in steps of 1 gives 564 slider positions; the end labels match the
    // range.
    QSlider* ppiSlider = settingSlider(&ExportSettings::customPPI, 36, 600, 1);
    ppiSlider->setObjectName(QStringLiteral("customPPI"));
    stack->addWidget(sliderWithEnds(ppiSlider, QStringLiteral("36"), QStringLiteral("600")));

    auto* quality = valueLabel(block);
    quality->setObjectName(QStringLiteral("customQualityValue"));
    stack->addWidget(formRow(qs(T("JPEG quality")), quality, block));
    // The range 0.1 to 1.0 in steps of 0.001 gives 900 positions; the end labels show them as the
    // percentages 10 and 100.
    QSlider* qualitySlider = settingSlider(&ExportSettings::customQuality, 0.1, 1.0, 0.001);
    qualitySlider->setObjectName(QStringLiteral("customQuality"));
    stack->addWidget(sliderWithEnds(qualitySlider, QStringLiteral("10"), QStringLiteral("100")));

    // Both value labels are refreshed from the model on each sync, after the slider writes have
    // gone through it.
    syncs_.push_back([this, ppi, quality] {
        ppi->setText(Bidi::quantitiesKept(SettingsTexts::ppiText(model_.settings().customPPI)));
        quality->setText(SettingsTexts::percentText(model_.settings().customQuality));
    });
    return block;
}

QWidget* InspectorView::targetControls() {
    auto* group = new QWidget;
    auto* layout = new QHBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto* field = new QLineEdit(group);
    field->setObjectName(QStringLiteral("targetSizeMB"));
    field->setFixedWidth(70);
    field->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    // Only text that parses as megabytes is written. A partial entry such as "2," leaves the
    // stored size unchanged until it parses.
    connect(field, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (const auto value = SettingsTexts::parseMegabytes(text)) {
            change([&](ExportSettings& s) { s.targetSizeMB = *value; });
        }
    });
    // When editing finishes, a full sync runs. The field is rewritten from the model only if it no
    // longer has focus, which drops any text that never parsed.
    connect(field, &QLineEdit::editingFinished, this, &InspectorView::sync);
    syncs_.push_back([this, field] {
        // While typing, the field keeps what was typed ("2," on the way to "2,5").
        if (!field->hasFocus()) {
            const QSignalBlocker blocker(field);
            field->setText(SettingsTexts::megabytesText(model_.settings().targetSizeMB));
        }
    });
    layout->addWidget(field);
    layout->addWidget(secondaryLabel(QStringLiteral("MB"), group, 13));

    auto* sizes = new QToolButton(group);
    sizes->setObjectName(QStringLiteral("sizeMenu"));
    sizes->setAutoRaise(true);
    // InstantPopup opens the menu on any click. The style sheet hides the default arrow, since the
    // chevron icon already shows one.
    sizes->setPopupMode(QToolButton::InstantPopup);
    sizes->setIcon(SymbolIcon::icon("chevron.up.chevron.down", secondaryText()));
    sizes->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto* menu = new QMenu(sizes);
    for (int megabytes : SettingsTexts::sizeMenuChoices()) {
        // Each menu entry writes its whole number of megabytes directly; the field then shows it
        // through the sync.
        menu->addAction(Bidi::quantitiesKept(SettingsTexts::sizeMenuLabel(megabytes)), this,
                        [this, megabytes] {
                            change([megabytes](ExportSettings& s) { s.targetSizeMB = megabytes; });
                        });
    }
    sizes->setMenu(menu);
    layout->addWidget(sizes);
    // The row is created without a parent; addRow reparents it.
    QWidget* row = formRow(qs(T("Maximum size")), group, nullptr);
    row->setObjectName(QStringLiteral("targetControls"));
    return row;
}

void InspectorView::addOptimization() {
    InspectorSection* s = section(qs(T("Optimization")));
    showWhile(s, forPDF);
    settingToggle(qs(T("Restore original pictures from Office files")),
                  &ExportSettings::restoreOriginalImages, s)
        ->setObjectName(QStringLiteral("restoreOriginalImages"));
    QCheckBox* neverLarger =
        settingToggle(qs(T("Never larger than the original")), &ExportSettings::neverLarger, s);
    neverLarger->setObjectName(QStringLiteral("neverLarger"));

    // This box is bound to the model's own heavyPagesToPicture state, not to an ExportSettings
    // field. That state has its own change signal, which also triggers a sync.
    auto* heavy = new QCheckBox;
    heavy->setObjectName(QStringLiteral("heavyPagesToPicture"));
    const QString heavyHelp = qs(T("Pages whose vector drawings are very heavy (maps, detailed "
                                   "charts) become one sharp picture when "
                                   "that is much smaller. Their text can no longer be selected."));
    // toggled also fires on programmatic setChecked; the blocker in the sync keeps that from
    // writing back to the model.
    connect(heavy, &QCheckBox::toggled, this,
            [this](bool on) { model_.setHeavyPagesToPicture(on); });
    QWidget* heavyRow = formRow(qs(T("Heavy pages to picture")), heavy, s);
    heavyRow->setToolTip(heavyHelp);
    heavy->setToolTip(heavyHelp);
    s->addRow(heavyRow);

    // This is the same grayscale field as the image section's toggle. Only one of the two sections
    // is visible for a given format.
    settingToggle(qs(T("Convert to grayscale")), &ExportSettings::grayscale, s)
        ->setObjectName(QStringLiteral("grayscale"));
    settingToggle(qs(T("Remove document metadata")), &ExportSettings::stripMetadata, s)
        ->setObjectName(QStringLiteral("stripMetadata"));

    syncs_.push_back([this, neverLarger, heavy] {
        const QualityPreset preset = model_.settings().preset;
        // parentWidget is the formRow, so the title dims along with the box. Never larger is
        // disabled for lossless presets and for target size; heavy pages only for lossless
        // presets.
        neverLarger->parentWidget()->setEnabled(!isLossless(preset) &&
                                                preset != QualityPreset::targetSize);
        heavy->parentWidget()->setEnabled(!isLossless(preset));
        const QSignalBlocker blocker(heavy);
        heavy->setChecked(model_.heavyPagesToPicture());
    });
    s->setFooter(qs(
        T("LibreOffice re-encodes the pictures of PowerPoint, Word and Excel files as JPEG when it "
          "makes a PDF. Restoring puts the untouched originals from your file back. Grayscale is "
          "rendered by Ghostscript and is not lossless.")));
}

void InspectorView::addSecurity() {
    InspectorSection* s = section(qs(T("Security")));
    showWhile(s, forPDF);
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("password"));
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(qs(T("None")));
    field->setMinimumWidth(120);
    // The password is held by the model apart from ExportSettings, with its own change signal.
    connect(field, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.setPassword(text); });
    syncs_.push_back([this, field] {
        // Comparing first means the echo of the user's own typing does not call setText, which
        // would reset the cursor.
        if (field->text() != model_.password()) {
            const QSignalBlocker blocker(field);
            field->setText(model_.password());
        }
    });
    s->addRow(formRow(qs(T("Open password")), field, s));
    s->setFooter(qs(T("Adds a password to open the PDF. Passwords are never stored.")));
}

} // namespace vellora
