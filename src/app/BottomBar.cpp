/*
 * Builds the bar under the queue and keeps it in step with AppModel. The constructor lays out a
 * thin progress bar over a separator, then a row: queue summary, divider, exported lead and sizes,
 * reduction badge, and the Stop, Clear-menu and Export buttons, each wired to a model call. Status
 * and result changes of every entry restart a zero-interval single-shot timer, so a burst of
 * changes in one event-loop turn yields one refresh. Changes to the list or the running state
 * refresh at once, and a language change retranslates and then refreshes. The static title and
 * summary functions read only the model or the totals, so they work without a bar.
 */
#include "app/BottomBar.h"

#include "app/AppModel.h"
#include "app/Bidi.h"
#include "app/ElidedLabel.h"
#include "app/ProminentButton.h"
#include "app/ReductionBadge.h"
#include "app/SystemStyle.h"
#include "app/Theme.h"
#include "model/FileSize.h"
#include "model/Texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vellora {

using namespace SystemStyle;

namespace {

// A summary text that is cut with "…" at its end when the bar is narrow.
QLabel* summaryText(QWidget* parent, const QColor& colour) {
    auto* label = new ElidedLabel(Qt::ElideRight, parent);
    label->setFont(interfaceFont(12, QFont::Normal));
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QFrame* line(QFrame::Shape shape, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setFrameShape(QFrame::NoFrame);
    frame->setAutoFillBackground(true);
    QPalette palette = frame->palette();
    palette.setColor(QPalette::Window, separator());
    frame->setPalette(palette);
    // A horizontal rule is 1 px tall and takes the layout's width; a vertical divider is fixed at
    // 1×16 px.
    if (shape == QFrame::HLine) {
        frame->setFixedHeight(1);
    } else {
        frame->setFixedSize(1, 16);
    }
    return frame;
}

} // namespace

BottomBar::BottomBar(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("BottomBar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    progress_ = new QProgressBar(this);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    // A 4 px bar without text, with its filled part in the theme's accent colour.
    progress_->setStyleSheet(
        QStringLiteral("QProgressBar { border: none; background: rgba(0,0,0,20); }"
                       "QProgressBar::chunk { background: %1; }")
            .arg(Theme::accent().name()));
    column->addWidget(progress_);
    separator_ = line(QFrame::HLine, this);
    column->addWidget(separator_);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(18, 12, 18, 12);
    row->setSpacing(14);
    column->addLayout(row);

    auto* summary = new QHBoxLayout;
    summary->setSpacing(12);
    summary_ = summaryText(this, secondaryText());
    summary_->setObjectName(QStringLiteral("summary"));
    exportedDivider_ = line(QFrame::VLine, this);
    exported_ = summaryText(this, primaryText());
    exported_->setObjectName(QStringLiteral("exported"));
    // Drawn in the window's direction: the sizes alone hold no letter that would give one.
    exportedSizes_ = new ElidedLabel(Qt::ElideNone, this);
    exportedSizes_->setObjectName(QStringLiteral("exportedSizes"));
    exportedSizes_->setFont(interfaceFont(12, QFont::Normal));
    exportedSizes_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    badge_ = new ReductionBadge(0, this);
    summary->addWidget(summary_, 0, Qt::AlignVCenter);
    summary->addWidget(exportedDivider_, 0, Qt::AlignVCenter);
    // The lead and its sizes read as one sentence, one blank apart.
    auto* exported = new QHBoxLayout;
    // The gap equals one blank's width in the lead label's font.
    exported->setSpacing(QFontMetrics(exported_->font()).horizontalAdvance(QLatin1Char(' ')));
    exported->addWidget(exported_, 0, Qt::AlignVCenter);
    exported->addWidget(exportedSizes_, 0, Qt::AlignVCenter);
    summary->addLayout(exported);
    summary->addWidget(badge_, 0, Qt::AlignVCenter);
    row->addLayout(summary);
    row->addStretch(1);

    stop_ = new QPushButton(this);
    stop_->setObjectName(QStringLiteral("stop"));
    stop_->setMinimumHeight(32);
    connect(stop_, &QPushButton::clicked, this, [this] { model_.requestStop(); });
    row->addWidget(stop_, 0, Qt::AlignVCenter);

    // A borderless button whose menu marker is the style's usual one, beside the title.
    clear_ = new QPushButton(this);
    clear_->setObjectName(QStringLiteral("clear"));
    clear_->setFlat(true);
    auto* menu = new QMenu(clear_);
    // Both actions start with empty titles; `retranslate` fills them and refills them on each
    // language change.
    removeFinished_ = menu->addAction(QString(), this, [this] { model_.removeFinished(); });
    removeAll_ = menu->addAction(QString(), this, [this] { model_.removeAll(); });
    clear_->setMenu(menu);
    row->addWidget(clear_, 0, Qt::AlignVCenter);

    export_ = new ProminentButton("arrow.down.doc", QString(), this, 6);
    export_->setObjectName(QStringLiteral("export"));
    connect(export_, &QPushButton::clicked, this, [this] { model_.start(); });
    row->addWidget(export_, 0, Qt::AlignVCenter);

    // Many entries can change in one turn of the event loop; one refresh covers them all.
    auto* pending = new QTimer(this);
    pending->setSingleShot(true);
    pending->setInterval(0);
    connect(pending, &QTimer::timeout, this, &BottomBar::refresh);
    // This runs again on every itemsChanged. UniqueConnection stops entries that are already
    // watched from gaining a second connection, so only new entries are connected. `qOverload<>`
    // picks the argument-free `start`, which restarts the timer at its zero interval.
    auto watchItems = [this, pending] {
        for (const QueueItemRef& entry : model_.items()) {
            connect(entry.get(), &QueueItem::statusChanged, pending, qOverload<>(&QTimer::start),
                    Qt::UniqueConnection);
            connect(entry.get(), &QueueItem::resultChanged, pending, qOverload<>(&QTimer::start),
                    Qt::UniqueConnection);
        }
        refresh();
    };
    connect(&model_, &AppModel::itemsChanged, this, watchItems);
    connect(&model_, &AppModel::isRunningChanged, this, &BottomBar::refresh);
    connect(&model_, &AppModel::arabicChanged, this, &BottomBar::retranslate);
    // Called once here so that the entries present now are watched and the texts set before the
    // first show.
    watchItems();
    retranslate();
}

void BottomBar::retranslate() {
    stop_->setText(qs(T("Stop")));
    stop_->setToolTip(qs(T("Finish the files in progress and skip the rest")));
    clear_->setText(qs(T("Clear")));
    removeFinished_->setText(qs(T("Remove Finished")));
    removeAll_->setText(qs(T("Remove All")));
    refresh();
}

QPushButton* BottomBar::exportButton() const {
    return export_;
}

QString BottomBar::exportTitle(const AppModel& model) {
    if (model.isRunning()) {
        return qs(T("Exporting…"));
    }
    const auto& items = model.items();
    const auto pending = std::count_if(items.begin(), items.end(), [](const QueueItemRef& entry) {
        return !entry->status().is(QueueItem::Status::Case::done);
    });
    // Counts entries not done. When every entry is done, the title offers to export them all
    // again. Example: 3 entries with 1 done give n = 2 and "Export %@"; all 3 done give n = 3 and
    // "Export %@ Again"; no entries give plain "Export".
    const std::int64_t n = pending > 0 ? pending : std::int64_t(items.size());
    if (n < 1) {
        return qs(T("Export"));
    }
    const std::string phrase =
        Lang::arabic ? filesPhrase(n) : std::to_string(n) + (n == 1 ? " File" : " Files");
    return qs(pending > 0 ? T("Export %@", phrase) : T("Export %@ Again", phrase));
}

QString BottomBar::queueSummary(const AppModel& model) {
    // Sums the sizes of all entries, done or not; the formatted total is isolated left to right
    // while Arabic is chosen.
    std::int64_t bytes = 0;
    for (const QueueItemRef& entry : model.items()) {
        bytes += entry->bytes();
    }
    return qs(filesPhrase(std::int64_t(model.items().size())) + " · " +
              Bidi::quantity(FileSize::format(bytes)));
}

BottomBar::ExportedParts BottomBar::exportedParts(const AppModel::Totals& totals) {
    // The sentence is made with marks in place of the sizes, and cut where the first one stands:
    // both languages give the sizes last.
    const QString marked =
        qs(T("%@ exported: %@ → %@", filesPhrase(totals.count), "\x01", "\x02"));
    // Marks \x01 and \x02 stand in the sentence where the sizes go. Everything before the first
    // mark is the lead, trimmed of the blank that the layout's spacing replaces. The rest, with
    // the marks replaced by the formatted sizes, is kept whole.
    const qsizetype cut = marked.indexOf(QChar(1));
    ExportedParts parts;
    parts.lead = marked.left(cut).trimmed();
    parts.sizes = marked.mid(cut)
                      .replace(QChar(1), qs(Bidi::quantity(FileSize::format(totals.input))))
                      .replace(QChar(2), qs(Bidi::quantity(FileSize::format(totals.output))));
    return parts;
}

QString BottomBar::exportedSummary(const AppModel::Totals& totals) {
    return qs(T("%@ exported: %@ → %@", filesPhrase(totals.count),
                Bidi::quantity(FileSize::format(totals.input)),
                Bidi::quantity(FileSize::format(totals.output))));
}

void BottomBar::refresh() {
    const bool running = model_.isRunning();
    const bool empty = model_.items().empty();
    progress_->setVisible(running);
    separator_->setVisible(!running);
    if (running) {
        // The maximum is the entry count, but never below 1. With 0 or 1 entries the range is 0–1,
        // and the value is clamped to it.
        progress_->setRange(0, model_.items().size() < 2 ? 1 : int(model_.items().size()));
        progress_->setValue(std::min(model_.finishedCount(), progress_->maximum()));
    }
    summary_->setText(queueSummary(model_));
    const AppModel::Totals totals = model_.totals();
    const bool exported = totals.count > 0;
    exportedDivider_->setVisible(exported);
    exported_->setVisible(exported);
    exportedSizes_->setVisible(exported);
    // The badge needs both an export and `ReductionBadge::shows` to agree on the two totals.
    badge_->setVisible(exported && ReductionBadge::shows(totals.input, totals.output));
    if (exported) {
        const ExportedParts parts = exportedParts(totals);
        exported_->setText(parts.lead);
        exportedSizes_->setText(parts.sizes);
        // The share saved: input 12 MB and output 4 MB give 1 − 4/12 ≈ 0.67. A zero input gives 0
        // rather than dividing by zero.
        badge_->setReduction(totals.input > 0 ? 1.0 - double(totals.output) / double(totals.input)
                                              : 0.0);
    }
    stop_->setVisible(running);
    // Clear is hidden while running and when the queue is empty; Export is disabled in the same
    // cases.
    clear_->setVisible(!running && !empty);
    export_->setText(exportTitle(model_));
    export_->setEnabled(!running && !empty);
    // The title's width changes with the count, so the layout is asked to recompute the button's
    // size.
    export_->updateGeometry();
}

void BottomBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), barBackground());
}

} // namespace vellora
