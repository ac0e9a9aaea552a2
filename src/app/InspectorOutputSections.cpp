// The inspector's sections for pictures, .pptx, page range, conversion engine and destination.
#include "app/AppModel.h"
#include "app/Bidi.h"
#include "app/ElidedLabel.h"
#include "app/EngineStatus.h"
#include "app/InspectorForm.h"
#include "app/InspectorView.h"
#include "app/SettingsTexts.h"
#include "app/SymbolIcon.h"
#include "app/SystemStyle.h"
#include "model/Texts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace vellora {

using namespace SystemStyle;

namespace {

// A picker whose items carry their values.
template <class Value>
QComboBox* picker(const std::vector<std::pair<QString, Value>>& items, QWidget* parent = nullptr) {
    // Each item stores its value as item data. The activated handlers read the value back by index
    // instead of relying on item order.
    auto* box = new FormPicker(parent);
    for (const auto& [text, value] : items) {
        box->addItem(text, QVariant::fromValue(value));
    }
    return box;
}

} // namespace

// The whole section shows only for image formats. Inside it, the quality rows show only for lossy
// formats and the transparency toggle only where the format supports it.
void InspectorView::addImageOutput() {
    InspectorSection* s = section(qs(T("Image Output")));
    showWhile(s, [](const ExportSettings& settings) { return isImage(settings.format); });
    auto* resolution = new FormPicker;
    resolution->setObjectName(QStringLiteral("imageDPI"));
    // activated fires only on a user's choice, not on the setCurrentIndex in the sync below, so
    // only the user writes imageDPI through this picker.
    connect(resolution, &QComboBox::activated, this, [this, resolution](int index) {
        const double dpi = resolution->itemData(index).toDouble();
        change([dpi](ExportSettings& settings) { settings.imageDPI = dpi; });
    });
    // The item list is rebuilt on every sync from choices computed for the current DPI. The
    // blocker stops clear() and addItem from emitting change signals while the list is refilled.
    syncs_.push_back([this, resolution] {
        const double current = model_.settings().imageDPI;
        const QSignalBlocker blocker(resolution);
        resolution->clear();
        for (double dpi : SettingsTexts::resolutionChoices(current)) {
            resolution->addItem(Bidi::quantitiesKept(SettingsTexts::dpiLabel(dpi)), dpi);
        }
        // If the current DPI is not among the items, findData returns -1 and the picker shows no
        // selection.
        resolution->setCurrentIndex(resolution->findData(current));
    });
    s->addRow(formRow(qs(T("Resolution")), resolution, s));

    auto* value = new QLabel;
    value->setObjectName(QStringLiteral("imageQualityValue"));
    value->setFont(interfaceFont(13, QFont::Normal));
    QWidget* qualityRow = formRow(qs(T("Quality")), value, s);
    s->addRow(qualityRow);
    // The range 0.3 to 1.0 in steps of 0.001 gives slider positions 0 to 700. For example,
    // position 350 maps to 0.3 + 0.35 = 0.65.
    QSlider* slider = settingSlider(&ExportSettings::imageQuality, 0.3, 1.0, 0.001);
    slider->setObjectName(QStringLiteral("imageQuality"));
    QWidget* sliderRow = formRow({}, slider, s);
    s->addRow(sliderRow);
    // The percentage sits in its own row above the slider and is refreshed from the model on each
    // sync, so a slider move shows up after the change has gone through the model.
    syncs_.push_back([this, value] {
        value->setText(SettingsTexts::percentText(model_.settings().imageQuality));
    });
    for (QWidget* row : {qualityRow, sliderRow}) {
        // The value row and the slider row are hidden and shown together.
        showWhile(row, [](const ExportSettings& settings) { return isLossy(settings.format); });
    }
    QCheckBox* transparent =
        settingToggle(qs(T("Transparent background")), &ExportSettings::transparentBackground, s);
    transparent->setObjectName(QStringLiteral("transparentBackground"));
    // settingToggle places the box inside a formRow, so its parent widget is the row. Hiding that
    // row hides the title and the box together.
    showWhile(transparent->parentWidget(),
              [](const ExportSettings& settings) { return supportsTransparency(settings.format); });
    // Grayscale has no condition of its own and shows whenever the section does.
    settingToggle(qs(T("Grayscale")), &ExportSettings::grayscale, s)
        ->setObjectName(QStringLiteral("grayscale"));
}

// This headerless section shows only for .pptx, the one format for which the page range section
// below is hidden.
void InspectorView::addPPTXNote() {
    InspectorSection* s = section({});
    showWhile(s,
              [](const ExportSettings& settings) { return settings.format == OutputFormat::pptx; });
    auto* note = new QWidget;
    note->setObjectName(QStringLiteral("pptxNote"));
    auto* row = new QHBoxLayout(note);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(6);
    auto* symbol = new QLabel(note);
    // The pixmap is rendered at the widget's device pixel ratio so the symbol stays sharp on
    // high-density screens.
    symbol->setPixmap(SymbolIcon::pixmap("info.circle", secondaryText(), 14, devicePixelRatioF()));
    // AlignTop keeps the symbol beside the first line when the text wraps.
    row->addWidget(symbol, 0, Qt::AlignTop);
    QLabel* text = secondaryLabel(
        qs(T("Converts PPT, PPS, POT, ODP and Keynote files to modern PowerPoint (.pptx).")), note,
        13);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    s->addRow(note);
}

void InspectorView::addPageRange() {
    InspectorSection* s = section(qs(T("Page Range")));
    showWhile(s,
              [](const ExportSettings& settings) { return settings.format != OutputFormat::pptx; });
    settingText(qs(T("Pages")), qs(T("All")), &ExportSettings::pageRange, s)
        ->setObjectName(QStringLiteral("pageRange"));
    // The example is one left-to-right unit inside the Arabic sentence.
    s->setFooter(Bidi::quantitiesKept(qs(T("For example 1-3, 5, 8-  (slides count as pages)"))));
}

void InspectorView::addEngine() {
    InspectorSection* s = section(qs(T("Conversion Engine")));
    std::vector<std::pair<QString, int>> items;
    for (OfficeEngine engine : allCases<OfficeEngine>()) {
        // Engine enum values are stored as ints in the item data; the activated handler casts them
        // back.
        items.emplace_back(qs(label(engine)), int(engine));
    }
    QComboBox* engines = picker(items);
    engines->setObjectName(QStringLiteral("officeEngine"));
    connect(engines, &QComboBox::activated, this, [this, engines](int index) {
        const auto engine = static_cast<OfficeEngine>(engines->itemData(index).toInt());
        change([engine](ExportSettings& settings) { settings.officeEngine = engine; });
    });
    // The status starts with the current engine and is kept in step by the sync below.
    auto* status = new EngineStatus(model_.settings().officeEngine);
    status->setObjectName(QStringLiteral("engineStatus"));
    syncs_.push_back([this, engines, status] {
        const OfficeEngine engine = model_.settings().officeEngine;
        const QSignalBlocker blocker(engines);
        engines->setCurrentIndex(engines->findData(int(engine)));
        status->setEngine(engine);
    });
    s->addRow(formRow(qs(T("Handle Office files as")), engines, s));
    // The status sits under the box as the section's footer, not as a row.
    s->setFooterWidget(status);
}

QWidget* InspectorView::folderRow() {
    auto* group = new QWidget;
    auto* layout = new QHBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    // Middle elision keeps both the start and the end of a long path visible within the 180-pixel
    // cap.
    auto* folder = new ElidedLabel(Qt::ElideMiddle, group);
    folder->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    folder->setObjectName(QStringLiteral("folderText"));
    folder->setFont(interfaceFont(13));
    folder->setMaximumWidth(180);
    layout->addWidget(folder, 1, Qt::AlignVCenter);
    auto* choose = new QPushButton(qs(T("Choose…")), group);
    choose->setObjectName(QStringLiteral("chooseFolder"));
    // The chosen folder is not written here; it reaches this row through the model's settings
    // change and the sync.
    connect(choose, &QPushButton::clicked, this, [this] { model_.chooseOutputFolder(); });
    layout->addWidget(choose, 0, Qt::AlignVCenter);
    syncs_.push_back([this, folder] {
        const auto& path = model_.settings().outputFolderPath;
        folder->setText(SettingsTexts::folderText(path));
        // The path-shaping function is passed only when a folder is set. The tooltip then carries
        // the full path, shaped the same way; otherwise the tooltip is cleared.
        folder->setShape(path ? std::function<QString(const QString&)>(Bidi::path) : nullptr);
        folder->setToolTip(path ? Bidi::path(QString::fromStdString(*path)) : QString());
        // Disabled during a run, it is drawn in the disabled colour like the other fields.
        QPalette palette = folder->palette();
        // Only the Active and Inactive groups are set, so the Disabled group keeps its own colour
        // during a run. The text uses primary colour when a folder is set and secondary colour
        // when none is.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::WindowText, path ? primaryText() : secondaryText());
        }
        folder->setPalette(palette);
    });
    // The row is created without a parent; addRow reparents it into the box.
    return formRow(qs(T("Folder")), group, nullptr);
}

void InspectorView::addDestination() {
    InspectorSection* s = section(qs(T("Destination")));
    QComboBox* saveTo =
        picker<bool>({{qs(T("Next to the original")), true}, {qs(T("Custom folder")), false}});
    saveTo->setObjectName(QStringLiteral("saveNextToOriginal"));
    connect(saveTo, &QComboBox::activated, this, [this, saveTo](int index) {
        const bool next = saveTo->itemData(index).toBool();
        change([next](ExportSettings& settings) { settings.saveNextToOriginal = next; });
    });
    syncs_.push_back([this, saveTo] {
        const QSignalBlocker blocker(saveTo);
        saveTo->setCurrentIndex(model_.settings().saveNextToOriginal ? 0 : 1);
    });
    s->addRow(formRow(qs(T("Save to")), saveTo, s));
    QWidget* folder = folderRow();
    s->addRow(folder);
    // The folder row shows only while saving to a custom folder.
    showWhile(folder, [](const ExportSettings& settings) { return !settings.saveNextToOriginal; });
    settingText(qs(T("Name suffix")), qs(T("None")), &ExportSettings::fileSuffix, s)
        ->setObjectName(QStringLiteral("fileSuffix"));

    std::vector<std::pair<QString, int>> policies;
    for (ExistingFilePolicy policy : allCases<ExistingFilePolicy>()) {
        // Policies are stored as ints, in allCases order, and cast back in the handler.
        policies.emplace_back(qs(label(policy)), int(policy));
    }
    QComboBox* existing = picker(policies);
    existing->setObjectName(QStringLiteral("existingFilePolicy"));
    connect(existing, &QComboBox::activated, this, [this, existing](int index) {
        const auto policy = static_cast<ExistingFilePolicy>(existing->itemData(index).toInt());
        change([policy](ExportSettings& settings) { settings.existingFilePolicy = policy; });
    });
    syncs_.push_back([this, existing] {
        const QSignalBlocker blocker(existing);
        existing->setCurrentIndex(existing->findData(int(model_.settings().existingFilePolicy)));
    });
    s->addRow(formRow(qs(T("If a file exists")), existing, s));
    settingToggle(qs(T("Reveal in the file manager when done")), &ExportSettings::revealWhenDone, s)
        ->setObjectName(QStringLiteral("revealWhenDone"));
}

} // namespace vellora
