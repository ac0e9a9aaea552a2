#include "app/EngineStatus.h"

#include "app/SymbolIcon.h"
#include "app/SystemStyle.h"
#include "app/Theme.h"
#include "model/Texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vellora {

using namespace SystemStyle;

namespace {

QWidget* statusLine(OfficeApp app, QWidget* parent) {
    const bool installed = isInstalled(app);
    const QColor colour = installed ? Theme::positive() : secondaryText();
    // The program that really exports here, not the application it stands in for.
    const std::string name = exportingProgram(app);
    auto* line = new QWidget(parent);
    line->setObjectName(QString::fromUtf8(rawValue(app).data(), qsizetype(rawValue(app).size())));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* symbolLabel = new QLabel(line);
    const char* symbolName = installed ? "checkmark.circle.fill" : "xmark.circle";
    symbolLabel->setObjectName(QString::fromLatin1(symbolName));
    symbolLabel->setPixmap(SymbolIcon::pixmap(symbolName, colour, 12, line->devicePixelRatioF()));
    auto* text = new QLabel(qs(installed ? name : T("%@ — not installed", name)), line);
    text->setObjectName(QStringLiteral("text"));
    text->setFont(interfaceFont(11));
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, colour);
    text->setPalette(palette);
    row->addWidget(symbolLabel);
    row->addWidget(text); // beside its symbol, whatever the direction of the name's script
    row->addStretch(1);
    return line;
}

// What the choice means on this system: the same programs export either way, and only the
// Microsoft Office road restores the pictures of Office files.
QString noteText(OfficeEngine engine) {
    if (engine == OfficeEngine::microsoftOffice) {
        return qs(T("LibreOffice exports Office, Keynote, Pages and Numbers files here. With this "
                    "choice, the original pictures of Office files can be restored (see "
                    "Optimization)."));
    }
    return qs(T("LibreOffice exports Office, Keynote, Pages and Numbers files here. With this "
                "choice, the pictures of Office files stay as LibreOffice made them."));
}

} // namespace

EngineStatus::EngineStatus(OfficeEngine engine, QWidget* parent)
    : QWidget(parent), engine_(engine) {
    lines_ = new QVBoxLayout(this);
    lines_->setContentsMargins(0, 0, 0, 0);
    lines_->setSpacing(3);
    refresh();
}

std::array<OfficeApp, 3> EngineStatus::applications(OfficeEngine engine) {
    if (engine == OfficeEngine::appleIWork) {
        return {OfficeApp::keynote, OfficeApp::pages, OfficeApp::numbers};
    }
    return {OfficeApp::powerpoint, OfficeApp::word, OfficeApp::excel};
}

void EngineStatus::setEngine(OfficeEngine engine) {
    // Other settings change often (a dragged slider): the list is asked again only for a new
    // engine, when the inspector is rebuilt, and whenever it is shown.
    if (engine != engine_) {
        engine_ = engine;
        refresh();
    }
}

void EngineStatus::refresh() {
    while (QLayoutItem* item = lines_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (OfficeApp app : applications(engine_)) {
        lines_->addWidget(statusLine(app, this));
    }
    auto* note = new QLabel(noteText(engine_), this);
    note->setObjectName(QStringLiteral("note"));
    note->setWordWrap(true);
    note->setFont(interfaceFont(11));
    note->setContentsMargins(0, 2, 0, 0);
    QPalette palette = note->palette();
    palette.setColor(QPalette::WindowText, secondaryText());
    note->setPalette(palette);
    lines_->addWidget(note);
}

void EngineStatus::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

} // namespace vellora
