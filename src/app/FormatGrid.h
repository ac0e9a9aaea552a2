#pragma once
// The "Export As" tiles: one per output format, four to a row; a click chooses that format. The
// tiles are one Tab stop, at the chosen one; the arrows move the choice.
#include "model/ExportModel.h"

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <vector>

namespace vellora {

class ChoiceGroup;

class FormatTile final : public QAbstractButton {
    Q_OBJECT
public:
    FormatTile(OutputFormat format, QWidget* parent);

    OutputFormat format() const { return format_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OutputFormat format_;
    bool selected_ = false;
};

class FormatGrid final : public QWidget {
    Q_OBJECT
public:
    // `assign` receives the format of every clicked tile, the chosen one included.
    FormatGrid(OutputFormat selection, std::function<void(OutputFormat)> assign,
               QWidget* parent = nullptr);

    void setSelection(OutputFormat selection);
    const std::vector<FormatTile*>& tiles() const { return tiles_; }

private:
    std::vector<FormatTile*> tiles_;
    ChoiceGroup* group_ = nullptr;
};

} // namespace vellora
