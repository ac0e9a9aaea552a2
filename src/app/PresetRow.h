#pragma once
// One row of the quality-preset list: icon tile, title and detail, a checkmark when chosen.
#include "model/ExportModel.h"

#include <QAbstractButton>
#include <QRect>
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
    // The detail as drawn; it wraps onto a second line rather than being cut.
    QString detail() const { return detail_; }

    // Where the parts stand in a row of `width`, mirrored right to left.
    struct Geometry {
        QRect tile;
        QRect title;
        QRect detail;
        QRect checkmark;
    };
    Geometry geometry(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QualityPreset preset_;
    bool selected_;
    QString detail_;
};

} // namespace vellora
