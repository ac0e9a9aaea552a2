/*
 * Keeps the application's state, with setters that write through assign and emit a field's signal
 * only when its value really changed. Export settings are stored as JSON under one QSettings key,
 * and the heavy-pages choice under another. On load, the stored JSON is merged over the encoded
 * defaults, so keys it lacks keep their default values. The language choice is also copied into
 * the atomic Lang::arabic on construction and on each set.
 */
#include "app/AppModel.h"

#include "app/FilePanels.h"
#include "app/Language.h"
#include "app/QueueRun.h"
#include "model/Texts.h"

#include <QSettings>

namespace vellora {

namespace {

// loadSettings reads only this key, so settings stored under any other name are never read back.
const QString settingsKey = QStringLiteral("ExportSettings.v1");
const QString heavyPagesKey = QStringLiteral("heavyPagesToPicture");

// Assigns and tells whether the value changed.
template <class V> bool assign(V& field, V value) {
    if (field == value) {
        return false;
    }
    field = std::move(value);
    return true;
}

} // namespace

// Examples: 1 processor gives half 0, so 2; 4 gives 2; 6 gives 3; 8 gives 4; 16 gives half 8,
// capped at 4.
int concurrencyLimit(int processorCount) {
    const int half = processorCount / 2;
    return std::min(half >= 3 ? half : 2, 4);
}

AppModel::AppModel(AppServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    arabic_ = Language::load();
    heavyPagesToPicture_ = QSettings().value(heavyPagesKey, false).toBool();
    settings_ = loadSettings();
    // A relaxed store orders nothing else around this value; it only makes the flag itself
    // readable.
    Lang::arabic.store(arabic_, std::memory_order_relaxed);
    Lang::appName = "Vellora Orvin";
}

AppModel::~AppModel() = default;

void AppModel::setItems(std::vector<QueueItemRef> items) {
    items_ = std::move(items);
    emit itemsChanged();
}

void AppModel::setSettings(const ExportSettings& settings) {
    const bool changed = assign(settings_, settings);
    // Persists even when the value is unchanged, though the signal fires only on a change.
    persist();
    if (changed) {
        emit settingsChanged();
    }
}

void AppModel::updateSettings(const std::function<void(ExportSettings&)>& change) {
    // No comparison is made here, which is why the signal is always emitted.
    change(settings_);
    persist();
    emit settingsChanged();
}

void AppModel::setArabic(bool arabic) {
    const bool changed = assign(arabic_, arabic);
    // The process-wide flag and the saved choice are written on every call, changed or not.
    Lang::arabic.store(arabic, std::memory_order_relaxed);
    Language::save(arabic);
    if (changed) {
        emit arabicChanged();
    }
}

void AppModel::setHeavyPagesToPicture(bool on) {
    const bool changed = assign(heavyPagesToPicture_, on);
    QSettings().setValue(heavyPagesKey, on);
    if (changed) {
        emit heavyPagesToPictureChanged();
    }
}

void AppModel::setPassword(const QString& password) {
    if (assign(password_, password)) {
        emit passwordChanged();
    }
}

void AppModel::setRunning(bool running) {
    if (assign(isRunning_, running)) {
        emit isRunningChanged();
    }
}

namespace {

// Text from outside is wrapped as foreign, meaning of unknown language.
std::optional<LocalText> foreign(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    return LocalText::foreign(text->toStdString());
}

} // namespace

std::optional<QString> AppModel::shown(const std::optional<LocalText>& text) {
    if (!text) {
        return std::nullopt;
    }
    return QString::fromStdString(text->text());
}

void AppModel::setAutomationProblem(std::optional<LocalText> text) {
    if (assign(automationProblem_, std::move(text))) {
        emit automationProblemChanged();
    }
}

void AppModel::setAutomationProblem(std::optional<QString> text) {
    setAutomationProblem(foreign(text));
}

void AppModel::setNotice(std::optional<LocalText> text) {
    if (assign(notice_, std::move(text))) {
        emit noticeChanged();
    }
}

void AppModel::setNotice(std::optional<QString> text) {
    setNotice(foreign(text));
}

void AppModel::setShowInspector(bool shown) {
    if (assign(showInspector_, shown)) {
        emit showInspectorChanged();
    }
}

void AppModel::setDropTargeted(bool targeted) {
    if (assign(dropTargeted_, targeted)) {
        emit dropTargetedChanged();
    }
}

// Failures are not reported, so callers cannot tell whether the write happened.
void AppModel::persist() const {
    try {
        const std::string json = settings_.encode();
        QSettings().setValue(settingsKey, QByteArray::fromStdString(json));
    } catch (const std::exception&) {
        // The store keeps what it held.
    }
}

// Falls back to defaults when the key is absent, the data does not parse, or it is not a JSON
// object. Parsing with exceptions off marks bad input as discarded instead of throwing. Stored
// keys overwrite the encoded defaults, and keys unknown to the defaults are passed on too. If
// decode throws on the merged result, the whole of it is dropped for defaults.
ExportSettings AppModel::loadSettings() {
    const QSettings store;
    if (!store.contains(settingsKey)) {
        return {};
    }
    const QByteArray data = store.value(settingsKey).toByteArray();
    const Json stored = Json::parse(data.begin(), data.end(), nullptr, false);
    if (stored.is_discarded() || !stored.is_object()) {
        return {};
    }
    try {
        Json merged = Json::parse(ExportSettings().encode());
        if (!merged.is_object()) {
            return {};
        }
        for (const auto& [key, value] : stored.items()) {
            merged[key] = value;
        }
        return ExportSettings::decode(merged.dump());
    } catch (const std::exception&) {
        return {};
    }
}

bool AppModel::chooseOutputFolder() {
    const std::optional<std::filesystem::path> folder =
        FilePanels::chooseFolder(QString::fromStdString(T("Choose where exported files are saved")),
                                 QString::fromStdString(T("Choose")));
    if (!folder) {
        return false;
    }
    // Two updates mean two persists and two settingsChanged signals for one choice.
    updateSettings([&](ExportSettings& s) { s.outputFolderPath = folder->string(); });
    updateSettings([](ExportSettings& s) { s.saveNextToOriginal = false; });
    return true;
}

void AppModel::openAutomationSettings() {
    // No settings pane of this desktop grants one program the control of another: there is
    // nothing to open, and an address of another system is never handed to the desktop.
}

void AppModel::requestStop() {
    // Only sets the flag, which QueueRun reads through cancelRequested; start clears it again.
    cancelRequested_ = true;
}

} // namespace vellora
