#pragma once
// Whether the programs that export for the chosen suite are installed, asked anew each time it
// is refreshed, and what the choice means here.
#include "model/ExportModel.h"
#include "pipeline/OfficeApp.h"

#include <QWidget>
#include <array>

class QLabel;
class QVBoxLayout;

namespace vellora {

class EngineStatus final : public QWidget {
    Q_OBJECT
public:
    explicit EngineStatus(OfficeEngine engine, QWidget* parent = nullptr);

    static std::array<OfficeApp, 3> applications(OfficeEngine engine);

    void setEngine(OfficeEngine engine);
    // Asks the system again whether each application is installed.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    OfficeEngine engine_;
    QVBoxLayout* lines_ = nullptr;
};

} // namespace vellora
