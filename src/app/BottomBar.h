#pragma once
// The bar under the queue: run progress, queue summary, Stop or Clear, and the Export button.
#include "app/AppModel.h"

#include <QString>
#include <QWidget>

class QAction;
class QLabel;
class QProgressBar;
class QPushButton;
class QFrame;

namespace vellora {

class ProminentButton;
class ReductionBadge;

class BottomBar final : public QWidget {
    Q_OBJECT
public:
    explicit BottomBar(AppModel& model, QWidget* parent = nullptr);

    // The Export button's title for the model as it stands.
    static QString exportTitle(const AppModel& model);
    // "3 files · 12 MB"
    static QString queueSummary(const AppModel& model);
    // "3 files exported: 12 MB → 4 MB"
    static QString exportedSummary(const AppModel::Totals& totals);
    // The same in two parts: the lead ("3 files exported:"), which may be cut short, and the
    // sizes that carry the result ("12 MB → 4 MB"), which never are.
    struct ExportedParts {
        QString lead;
        QString sizes;
    };
    static ExportedParts exportedParts(const AppModel::Totals& totals);

    QProgressBar* progressBar() const { return progress_; }
    QFrame* separatorLine() const { return separator_; }
    QPushButton* stopButton() const { return stop_; }
    QPushButton* clearMenuButton() const { return clear_; }
    QPushButton* exportButton() const;
    QLabel* summaryLabel() const { return summary_; }
    QLabel* exportedLabel() const { return exported_; }
    QLabel* exportedSizesLabel() const { return exportedSizes_; }
    ReductionBadge* badge() const { return badge_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void retranslate();

    AppModel& model_;
    QProgressBar* progress_;
    QFrame* separator_;
    QLabel* summary_;
    QFrame* exportedDivider_;
    QLabel* exported_;
    QLabel* exportedSizes_;
    ReductionBadge* badge_;
    QPushButton* stop_;
    QPushButton* clear_;
    QAction* removeFinished_;
    QAction* removeAll_;
    ProminentButton* export_;
};

} // namespace vellora
