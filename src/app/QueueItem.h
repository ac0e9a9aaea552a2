#pragma once
// One queued source file with its kind, size, status, result and duration.
#include "model/ConversionResult.h"
#include "model/ExportModel.h"
#include "model/LocalText.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace vellora {

class QueueItem final : public QObject {
    Q_OBJECT
public:
    // Where an entry stands; running and failed carry a text, kept in both languages so that
    // the row shows it in the language of the moment.
    class Status {
    public:
        enum class Case { ready, queued, running, done, failed, skipped };

        static Status ready() { return Status(Case::ready); }
        static Status queued() { return Status(Case::queued); }
        static Status running(LocalText text) { return Status(Case::running, std::move(text)); }
        static Status done() { return Status(Case::done); }
        static Status failed(LocalText message) { return Status(Case::failed, std::move(message)); }
        static Status skipped() { return Status(Case::skipped); }
        // A text given as it is, of unknown language.
        static Status running(const QString& text) { return running(foreign(text)); }
        static Status failed(const QString& message) { return failed(foreign(message)); }

        Case kind() const { return case_; }
        bool is(Case c) const { return case_ == c; }
        // The progress text of running, the message of failed; empty otherwise.
        const LocalText& message() const { return text_; }
        // The same in the language current now.
        QString text() const { return QString::fromStdString(text_.text()); }

        friend bool operator==(const Status&, const Status&) = default;

    private:
        explicit Status(Case c, LocalText text = {}) : case_(c), text_(std::move(text)) {}
        static LocalText foreign(const QString& text) {
            return LocalText::foreign(text.toStdString());
        }
        Case case_;
        LocalText text_;
    };

    // Measures the source's size now; a new id, status ready.
    QueueItem(std::filesystem::path url, SourceKind kind);

    const QUuid& id() const { return id_; }
    const std::filesystem::path& url() const { return url_; }
    SourceKind kind() const { return kind_; }
    std::int64_t bytes() const { return bytes_; }

    const Status& status() const { return status_; }
    void setStatus(Status status);

    const std::optional<ConversionResult>& result() const { return result_; }
    void setResult(std::optional<ConversionResult> result); // always notifies

    std::optional<double> duration() const { return duration_; } // seconds
    void setDuration(std::optional<double> seconds);

    bool isHovered() const { return isHovered_; }
    void setHovered(bool hovered);

signals:
    void statusChanged();
    void resultChanged();
    void durationChanged();
    void isHoveredChanged();

private:
    QUuid id_;
    std::filesystem::path url_;
    SourceKind kind_;
    std::int64_t bytes_;
    Status status_ = Status::ready();
    std::optional<ConversionResult> result_;
    std::optional<double> duration_;
    bool isHovered_ = false;
};

} // namespace vellora
