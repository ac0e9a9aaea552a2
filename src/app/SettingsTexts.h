#pragma once
// The value texts of the inspector and the window subtitle, computed from the settings.
#include "model/ExportSettings.h"

#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace vellora::SettingsTexts {

// "PNG · 200 dpi", "PDF · High Quality — Lossless", "PDF · under 10 MB", "Text".
QString windowSubtitle(const ExportSettings& settings);

// The resolution picker's values: the seven standard ones, then the current one when it is
// none of them.
std::vector<double> resolutionChoices(double imageDPI);
// T("%d dpi") with the value's whole part.
QString dpiLabel(double dpi);
// "150 ppi": the whole part, not translated.
QString ppiText(double ppi);
// "90%": the fraction in whole percent, halves away from zero.
QString percentText(double fraction);
// A size in megabytes in the current locale, 0 to 2 fraction digits ("2.5", "10").
QString megabytesText(double megabytes);
// Parses a typed size with the current locale; none when it is not a number.
std::optional<double> parseMegabytes(const QString& text);
// The target-size menu's items and their labels ("25 MB").
const std::vector<int>& sizeMenuChoices();
QString sizeMenuLabel(int megabytes);
// The folder with the home folder written "~", or "Not chosen".
QString folderText(const std::optional<std::string>& path);
// The footer of the quality-preset section.
QString presetFooter(QualityPreset preset);

} // namespace vellora::SettingsTexts
