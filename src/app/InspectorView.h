#pragma once
// The settings inspector: a grouped form whose sections follow the output format. Every control
// writes the model at once; the form is disabled during a run. The form is built once per
// language: a change of the settings shows, hides and updates its sections in place.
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
class PresetRow;

class InspectorView final : public QScrollArea {
    Q_OBJECT
public:
    explicit InspectorView(AppModel& model, QWidget* parent = nullptr);

    // The headers of the sections shown, in order; the .pptx note has none and shows as "".
    QStringList sectionHeaders() const;

private:
    void build();
    void rebuild();
    void sync();
    void showSections();
    void change(const std::function<void(ExportSettings&)>& edit);
    InspectorSection* section(const QString& header);
    // A part of the form shown only while `when` holds for the settings.
    void showWhile(QWidget* part, std::function<bool(const ExportSettings&)> when);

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
    std::vector<std::pair<QWidget*, std::function<bool(const ExportSettings&)>>> conditional_;
    std::optional<QualityPreset> shownPreset_; // the preset the quality section last showed
    bool rebuildPending_ = false;
};

} // namespace vellora
