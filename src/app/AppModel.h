#pragma once
// The application's one state object: queue, settings, language, run flags and messages.
// Observable field by field: each field has its own change signal. Main thread only.
#include "app/AppServices.h"
#include "app/QueueItem.h"
#include "model/ExportSettings.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vellora {

class QueueRun;

using QueueItemRef = std::shared_ptr<QueueItem>;

// Half the processors, at least 2 and at most 4.
int concurrencyLimit(int processorCount);

class AppModel final : public QObject {
    Q_OBJECT
public:
    // The application's instance, made on first use with the real services. Needs a
    // QApplication with its organisation and application names set.
    static AppModel& shared();

    // A model over the application's user settings (QSettings with the application's names).
    // Loads language, heavy-pages choice and settings; writes nothing.
    explicit AppModel(AppServices services, QObject* parent = nullptr);
    ~AppModel() override;

    struct Totals {
        std::int64_t input = 0;
        std::int64_t output = 0;
        int count = 0;
    };

    // ---- Fields. A setter given the current value stores it without a signal, except where
    // noted; the stated effects run on every assignment.

    const std::vector<QueueItemRef>& items() const { return items_; }
    void setItems(std::vector<QueueItemRef> items); // always notifies

    const ExportSettings& settings() const { return settings_; }
    void setSettings(const ExportSettings& settings); // persists
    // A change of members in place: persists and notifies, even when nothing changed.
    void updateSettings(const std::function<void(ExportSettings&)>& change);

    bool arabic() const { return arabic_; }
    void setArabic(bool arabic); // sets the process-wide language, stores the choice

    bool heavyPagesToPicture() const { return heavyPagesToPicture_; }
    void setHeavyPagesToPicture(bool on); // stores the choice

    const QString& password() const { return password_; } // never stored
    void setPassword(const QString& password);

    bool isRunning() const { return isRunning_; }

    // The banners' texts, kept in both languages: a switch shows them in the new one.
    const std::optional<LocalText>& automationProblemText() const { return automationProblem_; }
    std::optional<QString> automationProblem() const { return shown(automationProblem_); }
    void setAutomationProblem(std::optional<LocalText> text);
    void setAutomationProblem(std::optional<QString> text); // as it is, of unknown language
    void setAutomationProblem(std::nullopt_t) { setAutomationProblem(std::optional<LocalText>()); }

    const std::optional<LocalText>& noticeText() const { return notice_; }
    std::optional<QString> notice() const { return shown(notice_); }
    void setNotice(std::optional<LocalText> text);
    void setNotice(std::optional<QString> text); // as it is, of unknown language
    void setNotice(std::nullopt_t) { setNotice(std::optional<LocalText>()); }

    bool showInspector() const { return showInspector_; }
    void setShowInspector(bool shown);

    bool dropTargeted() const { return dropTargeted_; }
    void setDropTargeted(bool targeted);

    // ---- The queue

    // Adds the supported files among the locations and in the folders among them; counts the
    // unsupported ones named directly in the notice.
    void add(const std::vector<std::filesystem::path>& locations);
    // Takes the entry out unless it is being converted.
    void remove(const QUuid& id);
    void removeFinished();
    void removeAll(); // not during a run
    int finishedCount() const;
    Totals totals() const;
    // The open panel; adds what the user chose.
    void presentOpenPanel();

    // ---- Commands

    // The folder panel; true when a folder was chosen and stored in the settings.
    bool chooseOutputFolder();
    void openAutomationSettings();
    void requestStop();
    // Starts a run over the queue, or returns without one.
    void start();

    // The application's quit: ends the conversions under way (their programs are ended, so they
    // fail and remove their work folders), asks the applications that exports launched to quit,
    // and starts nothing more; nothing is revealed and no attention is asked afterwards. Waits at
    // most `bound` for all of it; false when something was still under way then.
    bool endForQuit(std::chrono::milliseconds bound);
    bool quitting() const { return quitting_; }

signals:
    void itemsChanged();
    void settingsChanged();
    void arabicChanged(); // the application entry then builds the window anew
    void heavyPagesToPictureChanged();
    void passwordChanged();
    void isRunningChanged();
    void automationProblemChanged();
    void noticeChanged();
    void showInspectorChanged();
    void dropTargetedChanged();

private:
    friend class QueueRun;

    static std::optional<QString> shown(const std::optional<LocalText>& text);
    void setRunning(bool running);
    bool cancelRequested() const { return cancelRequested_; }
    void persist() const;
    static ExportSettings loadSettings();
    void runFinished();

    std::vector<QueueItemRef> items_;
    ExportSettings settings_;
    bool arabic_ = false;
    bool heavyPagesToPicture_ = false;
    QString password_;
    bool isRunning_ = false;
    std::optional<LocalText> automationProblem_;
    std::optional<LocalText> notice_;
    bool showInspector_ = true;
    bool dropTargeted_ = false;
    bool cancelRequested_ = false;
    bool quitting_ = false;

    AppServices services_;
    QueueRun* run_ = nullptr; // a child while a run goes on
};

} // namespace vellora
