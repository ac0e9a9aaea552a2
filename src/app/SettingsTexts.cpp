/*
 * Turns export settings into the texts shown in the inspector and the window subtitle. Numbers are
 * formatted through `QLocale` or the `T` templates. `wholePart` bounds every truncated value, so
 * any value in a settings file can be shown.
 */
#include "app/SettingsTexts.h"

#include "app/SystemStyle.h"
#include "model/Texts.h"

#include <QDir>
#include <QLocale>
#include <cmath>
#include <limits>

namespace vellora::SettingsTexts {

using SystemStyle::qs;

namespace {

// The whole part of a value, safe for values beyond any integer (a hand-edited settings file).
long long wholePart(double value) {
    // NaN and infinity give 0.
    if (!std::isfinite(value)) {
        return 0;
    }
    constexpr double limit = 1e15;
    // Truncated toward zero, then clamped before the conversion: 1e300 gives 1e15, and −7.9 gives
    // −7.
    return static_cast<long long>(std::clamp(std::trunc(value), -limit, limit));
}

} // namespace

QString windowSubtitle(const ExportSettings& s) {
    const QString format = qs(label(s.format));
    // PowerPoint and text outputs have no quality setting, so only the format is shown.
    if (s.format == OutputFormat::pptx || s.format == OutputFormat::txt) {
        return format;
    }
    if (isImage(s.format)) {
        return format + QStringLiteral(" · ") + dpiLabel(s.imageDPI);
    }
    if (s.preset == QualityPreset::custom) {
        const auto compression = s.effectiveCompression();
        // Without an effective compression the subtitle ends after "PDF · ".
        return QStringLiteral("PDF · ") + (compression ? qs(compression->label()) : QString());
    }
    if (s.preset == QualityPreset::targetSize) {
        // Shortest form: 10 gives "10", and 2.5 gives "2.5" in an English locale.
        const QString size =
            QLocale::system().toString(s.targetSizeMB, 'f', QLocale::FloatingPointShortest);
        return qs(T("PDF · under %@ MB", size.toStdString()));
    }
    return QStringLiteral("PDF · ") + qs(title(s.preset));
}

std::vector<double> resolutionChoices(double imageDPI) {
    std::vector<double> values{72, 96, 150, 200, 300, 450, 600};
    // Matched by exact double comparison: 120 gives eight choices ending in 120, while 150.0 adds
    // nothing.
    if (std::find(values.begin(), values.end(), imageDPI) == values.end()) {
        values.push_back(imageDPI);
    }
    return values;
}

QString dpiLabel(double dpi) {
    // Truncated, not rounded: 299.9 gives "299 dpi".
    return qs(T("%d dpi", wholePart(dpi)));
}

QString ppiText(double ppi) {
    return QString::number(wholePart(ppi)) + QStringLiteral(" ppi");
}

QString percentText(double fraction) {
    // Rounded first, so 0.125 gives 12.5 and then "13%".
    return QString::number(wholePart(std::round(fraction * 100))) + QStringLiteral("%");
}

QString megabytesText(double megabytes) {
    QLocale locale;
    // Fixed two decimals, then trailing zeros are trimmed: 2.50 gives "2.5", and 10.00 gives "10".
    QString text = locale.toString(megabytes, 'f', 2);
    const QString decimal = locale.decimalPoint();
    // Trimming is limited to texts with a decimal separator, so "100" keeps its zeros.
    if (text.contains(decimal)) {
        while (text.endsWith(locale.zeroDigit())) {
            text.chop(1);
        }
        if (text.endsWith(decimal)) {
            text.chop(decimal.size());
        }
    }
    return text;
}

std::optional<double> parseMegabytes(const QString& text) {
    bool ok = false;
    // Surrounding spaces are dropped; in a comma locale "2,5" parses to 2.5.
    const double value = QLocale().toDouble(text.trimmed(), &ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

const std::vector<int>& sizeMenuChoices() {
    // Built once, on first use.
    static const std::vector<int> choices{1, 2, 5, 10, 20, 25, 50, 100};
    return choices;
}

QString sizeMenuLabel(int megabytes) {
    return QLocale().toString(megabytes) + QStringLiteral(" MB");
}

QString folderText(const std::optional<std::string>& path) {
    if (!path) {
        return qs(T("Not chosen"));
    }
    const QString folder = QString::fromStdString(*path);
    const QString home = QDir::homePath();
    if (folder == home) {
        return QStringLiteral("~");
    }
    // The separator is required, so "/home/me2" is not treated as lying inside "/home/me".
    if (folder.startsWith(home + QLatin1Char('/'))) {
        return QStringLiteral("~") + folder.mid(home.size());
    }
    return folder;
}

QString presetFooter(QualityPreset preset) {
    switch (preset) {
    case QualityPreset::original:
        return qs(
            T("Pictures, text and vector shapes are left exactly as they are. Only original Office "
              "pictures are restored (see Optimization)."));
    case QualityPreset::print:
        return qs(T(
            "Lossless. Every picture keeps every pixel and vector content is never re-encoded; the "
            "file is only repacked with lossless compression."));
    case QualityPreset::high:
        return qs(T("Lossless. Pictures placed above 300 ppi are resized to 300 ppi and stored "
                    "without JPEG; "
                    "everything else stays untouched."));
    case QualityPreset::balanced:
    // These four presets share one lossy description.
    case QualityPreset::screen:
    case QualityPreset::minimum:
    case QualityPreset::custom:
        return qs(
            T("Lossy. Photos above the resolution are downsampled and JPEG-encoded; flat artwork "
              "stays lossless, and text, shapes and charts are never touched."));
    case QualityPreset::targetSize:
        return qs(
            T("Tries High Quality first; JPEG compression is used only if the lossless file can’t "
              "fit. Vector content is never touched."));
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

} // namespace vellora::SettingsTexts
