/*
 * Wraps texts in Unicode bidi isolates and marks so that numbers, names, paths and messages keep
 * their order in both the English and the Arabic interface. The language is read from
 * `Lang::arabic` on every call, so a change applies to the next text formatted. `quantitiesKept`
 * scans for runs that begin at a Latin letter, a digit or a signed number, and extends each with
 * `runEnd`. It isolates left to right only the runs that hold a digit. The message, label and line
 * functions build on it; `name` and `path` build on `visibleName`.
 */
#include "app/Bidi.h"

#include "model/Texts.h"

#include <QStringList>
#include <QStringView>

namespace vellora::Bidi {

namespace {

bool arabic() {
    return Lang::arabic.load(std::memory_order_relaxed);
}

QString enclosed(char16_t opening, const QString& text) {
    return QChar(opening) + text + QChar(popIsolate);
}

QString leftToRight(const QString& text) {
    return enclosed(leftToRightIsolate, text);
}

bool digit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// A letter or digit that reads left to right: the core of a run.
bool core(QChar c) {
    return digit(c) || (c.isLetter() && c.script() == QChar::Script_Latin);
}

bool sign(QChar c) {
    return c == u'+' || c == u'-' || c == u'\u2212';
}

// Signs that bind the letters and numbers of one run: decimal points, list commas, ranges,
// ratios and units.
bool binding(QChar c) {
    return QStringView(u".,:%+-\u2212/\u00d7_").contains(c);
}

bool holdsRightToLeft(const QString& text) {
    for (QChar c : text) {
        if (c.direction() == QChar::DirR || c.direction() == QChar::DirAL) {
            return true;
        }
    }
    return false;
}

// The end (exclusive) of the run that starts at `start`.
qsizetype runEnd(const QString& text, qsizetype start) {
    const qsizetype n = text.size();
    qsizetype end = start + 1;
    // `end` moves only past a letter, a digit or '%'. Binding signs and blanks advance `j` alone,
    // so a trailing sign or blank is left out of the run. Example: "1-3, 5 ملف" from 0 passes
    // '1','-','3' (end 3) and ','. It passes the blank because '5' follows the comma, takes '5'
    // (end 6), and stops at the blank before the Arabic letter. The run is "1-3, 5".
    for (qsizetype j = start + 1; j < n;) {
        const QChar c = text[j];
        if (core(c) || c == u'%') {
            end = ++j;
        } else if (binding(c)) {
            ++j;
        } else if (c == u' ' && j + 1 < n && core(text[j + 1]) &&
                   (core(text[j - 1]) || text[j - 1] == u'%' || text[j - 1] == u',')) {
            ++j; // one blank between the words and numbers of a run, or after a list comma
        } else {
            break;
        }
    }
    // An open range ends with its dash: "8-".
    if (end < n && text[end] == u'-' && digit(text[end - 1]) && (end + 1 == n || !core(text[end + 1]))) {
        ++end;
    }
    return end;
}

} // namespace

std::string quantity(std::string_view text) {
    if (!arabic()) {
        return std::string(text);
    }
    // The UTF-8 forms of LRI and PDI, the same characters as `leftToRightIsolate` and
    // `popIsolate`.
    return "\u2066" + std::string(text) + "\u2069";
}

QString quantity(const QString& text) {
    return arabic() ? leftToRight(text) : text;
}

QString quantitiesKept(const QString& text) {
    // In English, a text without right-to-left letters needs no isolates and is returned as it is.
    if (!arabic() && !holdsRightToLeft(text)) {
        return text;
    }
    QString kept;
    kept.reserve(text.size() + 8);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        // A '+', '-' or '−' starts a run only before a digit and not after a letter or digit. So
        // the '−' of "−35%" opens a run, while a hyphen inside a word is taken within that word's
        // run.
        const bool signedNumber =
            sign(text[i]) && i + 1 < n && digit(text[i + 1]) && (i == 0 || !core(text[i - 1]));
        if (!core(text[i]) && !signedNumber) {
            kept += text[i++];
            continue;
        }
        const qsizetype end = runEnd(text, i);
        const QString run = text.mid(i, end - i);
        // Runs without a digit, such as plain Latin words, are copied unchanged.
        const bool number = std::any_of(run.begin(), run.end(), digit);
        kept += number ? leftToRight(run) : run;
        i = end;
    }
    return kept;
}

QString unit(const QString& text) {
    return enclosed(firstStrongIsolate, text);
}

QString flatMessage(const QString& text) {
    QString line = text;
    // "\r\n" is replaced first so that a CRLF break becomes one blank, not two.
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar& c : line) {
        if (c == u'\n' || c == u'\r' || c == u'\u2028' || c == u'\u2029' || c == u'\u0085') {
            c = u' ';
        }
    }
    return quantitiesKept(line);
}

QString message(const QString& text) {
    return unit(flatMessage(text));
}

bool rightToLeft(const LocalText& text) {
    return text.ours() ? arabic() : rightToLeft(QString::fromStdString(text.text()));
}

QString message(const LocalText& text) {
    const QString shown = QString::fromStdString(text.text());
    if (!text.ours()) {
        return message(shown);
    }
    // Our own text is isolated in the interface's direction. A foreign one went to
    // `message(QString)`, whose FSI lets its first strong letter decide.
    return enclosed(arabic() ? rightToLeftIsolate : leftToRightIsolate, flatMessage(shown));
}

QString labelMessage(const LocalText& text) {
    const QString shown = flatMessage(QString::fromStdString(text.text()));
    if (!text.ours()) {
        return shown; // a label reads it by its first strong letter
    }
    // Our own text gets RLM (U+200F) in Arabic or LRM (U+200E) in English, which sets the label's
    // direction.
    return QChar(arabic() ? u'\u200f' : u'\u200e') + shown;
}

QString messageLine(const QString& line, bool rightToLeft) {
    QString balanced;
    int open = 0;
    for (QChar c : line) {
        if (c == leftToRightIsolate || c == rightToLeftIsolate || c == firstStrongIsolate) {
            ++open;
        } else if (c == popIsolate) {
            if (open == 0) {
                continue; // its opening stands on the line before
            }
            --open;
        }
        balanced += c;
    }
    balanced += QString(open, QChar(popIsolate));
    return enclosed(rightToLeft ? rightToLeftIsolate : leftToRightIsolate, balanced);
}

QString windowLine(const QString& text) {
    return arabic() ? QChar(u'\u200f') + text : text;
}

// Decided by the first strong character. A text with none, such as digits only, counts as left to
// right.
bool rightToLeft(const QString& text) {
    for (QChar c : text) {
        switch (c.direction()) {
        case QChar::DirL:
            return false;
        case QChar::DirR:
        case QChar::DirAL:
            return true;
        default:
            break;
        }
    }
    return false;
}

QString visibleName(const QString& name) {
    QString shown = name;
    for (QChar& c : shown) {
        if (c == u'\n' || c == u'\r' || c == u'\u0085' || c == u'\u2028' || c == u'\u2029') {
            c = u'\u21b5'; // "↵": the fonts that the interface uses have it
        } else if (c.unicode() < 0x20 || c == u'\u007f') {
            c = QChar::ReplacementCharacter;
        }
    }
    return shown;
}

QString name(const QString& name) {
    return unit(visibleName(name));
}

QString path(const QString& path) {
    // Splitting on '/' leaves the root's leading part and any doubled slash empty, so those
    // slashes survive the join unchanged. Each non-empty name is set apart in its own direction,
    // and the whole goes inside LRI.
    QStringList parts = path.split(QLatin1Char('/'));
    for (QString& part : parts) {
        if (!part.isEmpty()) {
            part = name(part);
        }
    }
    return leftToRight(parts.join(QLatin1Char('/')));
}

QString keys(const QString& text) {
    return quantity(text);
}

} // namespace vellora::Bidi
