#pragma once
// Quantities inside right-to-left lines: a size, a resolution or a percentage is written left to
// right ("2.6 MB", "150 ppi", "−35%"), and set apart as one unit while Arabic is chosen, so that
// the line around it cannot reorder its number and unit.
#include <QString>
#include <string>
#include <string_view>

namespace vellora::Bidi {

inline constexpr char16_t leftToRightIsolate = u'\u2066';
inline constexpr char16_t firstStrongIsolate = u'\u2068';
inline constexpr char16_t popIsolate = u'\u2069';

// The text between LRI and PDI while Arabic is chosen; unchanged in English.
std::string quantity(std::string_view text);
QString quantity(const QString& text);

// Every run of Latin words and numbers that holds a digit ("300 ppi", "JPEG 75%", "10 MB") kept
// whole between LRI and PDI while Arabic is chosen; unchanged in English.
QString quantitiesKept(const QString& text);

// Text of either direction (a file name, a message) kept whole between FSI and PDI while Arabic
// is chosen; unchanged in English.
QString unit(const QString& text);

} // namespace vellora::Bidi
