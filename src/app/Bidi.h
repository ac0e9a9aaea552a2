#pragma once
// Texts of either direction inside the window's lines. A size, a resolution, a page range or a
// percentage is written left to right ("2.6 MB", "150 ppi", "1-3, 5, 8-", "−35%") and is set
// apart as one unit, so that the line around it cannot reorder its numbers and units; a file
// name, a message or a path is kept whole in its own direction. Every text that the window
// shows and did not compose itself passes through here.
#include "model/LocalText.h"

#include <QString>
#include <string>
#include <string_view>

namespace vellora::Bidi {

inline constexpr char16_t leftToRightIsolate = u'\u2066';
inline constexpr char16_t rightToLeftIsolate = u'\u2067';
inline constexpr char16_t firstStrongIsolate = u'\u2068';
inline constexpr char16_t popIsolate = u'\u2069';

// The text between LRI and PDI while Arabic is chosen; unchanged in English.
std::string quantity(std::string_view text);
QString quantity(const QString& text);

// Every run of Latin words, numbers and the signs that bind them ("300 ppi", "JPEG 75%",
// "1-3, 5, 8-", "10 MB") that holds a digit, kept whole between LRI and PDI while Arabic is
// chosen or the text holds right-to-left letters; unchanged otherwise.
QString quantitiesKept(const QString& text);

// Text of either direction kept whole between FSI and PDI, in both languages.
QString unit(const QString& text);

// A text made elsewhere (a progress step, a note, a failure message) on one line: its quantities
// kept, its line breaks made blanks, and the whole kept in its own direction, so that a message
// in English keeps its order in an Arabic line and the reverse.
QString message(const QString& text);

// Whether a message reads right to left: one of ours in the interface's direction, whatever
// words of others it quotes; another program's by its first strong letter.
bool rightToLeft(const LocalText& text);
// `message` for a text that knows whose it is: kept whole in the direction it reads.
QString message(const LocalText& text);
// A message for a label or a tooltip: flattened, and marked at its start so that the label
// reads it in its direction.
QString labelMessage(const LocalText& text);

// The message flattened to one line with its quantities kept, not yet set apart: for a label,
// which reads its text in the text's own direction, and for a message laid out on several
// lines, each then set apart with `messageLine`.
QString flatMessage(const QString& text);
// One line of a message laid out on several, kept in the direction of the whole message; an
// isolate that the line break cut is closed and opened again.
QString messageLine(const QString& line, bool rightToLeft);

// A line that the window composed, for a label: read in the window's direction however it
// begins ("PDF · …" in the Arabic window), by a right-to-left mark at its start while Arabic is
// chosen.
QString windowLine(const QString& text);

// Whether a text reads right to left: its first strong letter is Arabic, Hebrew or the like.
bool rightToLeft(const QString& text);

// A file name on one line: a line break drawn as "↵" and other control characters as "�", the
// whole kept in its own direction.
QString visibleName(const QString& name);
QString name(const QString& name);

// A path read from its root, left to right in both languages, each folder's name in its own
// direction: "/home/ana/تقارير/Q3" keeps "/" at its start and its folders in order.
QString path(const QString& path);

// A key combination ("Ctrl+Return") kept left to right while Arabic is chosen.
QString keys(const QString& text);

} // namespace vellora::Bidi
