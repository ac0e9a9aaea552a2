/*
 * Provides the two modal pickers. chooseFolder uses a plain directory-only QFileDialog.
 * chooseSources uses SourcePanel, a non-native panel filtered to the supported extensions.
 * SourcePanel's accept copies the selection into chosen before closing, so chooseSources reads its
 * result from chosen and not from the dialog, and folders can come back alongside files.
 */
#include "app/FilePanels.h"

#include "app/LocalFile.h"
#include "model/ExportModel.h"
#include "model/Texts.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>

namespace vellora::FilePanels {

namespace {

// A file panel that also takes folders: confirming with folders selected adds them instead of
// opening them. Opening a folder stays a double click.
class SourcePanel final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    // Filled only by accept, and read by chooseSources after exec returns Accepted.
    QStringList chosen;

    void accept() override {
        const QStringList selection = selectedFiles();
        const bool hasFolder =
            std::any_of(selection.begin(), selection.end(),
                        [](const QString& name) { return QFileInfo(name).isDir(); });
        // A selection holding a folder, other than the folder being shown, closes through
        // QDialog::accept. This skips QFileDialog's own handling, which would open the folder
        // instead of returning it.
        if (hasFolder && !selection.isEmpty() && selection.front() != directory().absolutePath()) {
            chosen = selection;
            QDialog::accept();
            return;
        }
        // With only files, QFileDialog::accept keeps its own checks and may leave the panel open.
        // chosen is set first either way.
        chosen = selection;
        QFileDialog::accept();
    }
};

QString supportedFilter() {
    QStringList patterns;
    for (std::string_view extension : allSourceExtensions()) {
        // Each extension e becomes the pattern "*.e", and all of them join with spaces in one
        // filter.
        patterns << QStringLiteral("*.") + QString::fromLatin1(extension.data(), extension.size());
    }
    return QString::fromStdString(T("Supported files")) +
           QStringLiteral(" (%1)").arg(patterns.join(QLatin1Char(' ')));
}

} // namespace

std::optional<std::filesystem::path> chooseFolder(const QString& message, const QString& prompt) {
    QFileDialog panel(QApplication::activeWindow(), message);
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setLabelText(QFileDialog::Accept, prompt);
    // Cancelling and an empty selection both give nullopt.
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return LocalFile::fromName(panel.selectedFiles().front());
}

std::vector<std::filesystem::path> chooseSources(const QString& message, const QString& prompt) {
    SourcePanel panel(QApplication::activeWindow(), message);
    // The platform's own panels cannot take files and folders at once.
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setFileMode(QFileDialog::ExistingFiles);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setLabelText(QFileDialog::Accept, prompt);
    panel.setNameFilter(supportedFilter());
    std::vector<std::filesystem::path> chosen;
    // A cancelled panel gives an empty vector; panel.chosen is not read.
    if (panel.exec() != QDialog::Accepted) {
        return chosen;
    }
    for (const QString& name : panel.chosen) {
        chosen.push_back(LocalFile::fromName(name));
    }
    return chosen;
}

} // namespace vellora::FilePanels
