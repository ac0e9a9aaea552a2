#pragma once
// One row of the quality-preset list: icon tile, title and detail, a checkmark when chosen.
#include "model/ExportModel.h"

#include <QAbstractButton>
#include <functional>

namespace vellora {

class PresetRow final : public QAbstractButton {
    Q_OBJECT
public:
    PresetRow(QualityPreset preset, bool selected, std::function<void()> action,
              QWidget* parent = nullptr);

    QualityPreset preset() const { return preset_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    QString detail() const { return detail_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QualityPreset preset_;
    bool selected_;
    QString detail_;
};

} // namespace vellora
