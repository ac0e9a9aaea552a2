#pragma once
// The settings inspector: a grouped form whose sections follow the output format. Every control
// writes the model at once; the form is disabled during a run.
#include "model/ExportSettings.h"

#include <QScrollArea>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSlider;
class QVBoxLayout;

namespace vellora {

class AppModel;
class InspectorSection;

class InspectorView final : public QScrollArea {
    Q_OBJECT
public:
    explicit InspectorView(AppModel& model, QWidget* parent = nullptr);

    // The headers of the sections shown, in order; the .pptx note has none and shows as "".
    QStringList sectionHeaders() const;

private:
    // What decides which sections and rows exist; everything else is only a value to show.
    struct Shape {
        OutputFormat format;
        QualityPreset preset;
        bool saveNextToOriginal;
        friend bool operator==(const Shape&, const Shape&) = default;
    };
    static Shape shapeOf(const ExportSettings& settings);

    void modelChanged();
    void rebuild();
    void sync();
    void change(const std::function<void(ExportSettings&)>& edit);
    InspectorSection* section(const QString& header);

    // Controls bound to one member of the settings.
    QCheckBox* settingToggle(const QString& title, bool ExportSettings::*field,
                             InspectorSection* section);
    QLineEdit* settingText(const QString& title, const QString& placeholder,
                           std::string ExportSettings::*field, InspectorSection* section);
    QSlider* settingSlider(double ExportSettings::*field, double minimum, double maximum,
                           double step);

    // Sections for PDF.
    void addExportAs();
    void addQuality();
    QWidget* customControls();
    QWidget* targetControls();
    void addOptimization();
    void addSecurity();
    // Sections for the other formats and for all.
    void addImageOutput();
    void addPPTXNote();
    void addPageRange();
    void addEngine();
    void addDestination();
    QWidget* folderRow();

    AppModel& model_;
    QWidget* content_ = nullptr;
    QVBoxLayout* sections_ = nullptr;
    std::vector<std::function<void()>> syncs_;
    Shape shape_;
    std::optional<QualityPreset> previousPreset_; // the preset before the last rebuild, for PDF
};

} // namespace vellora
