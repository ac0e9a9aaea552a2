#include "app/Bidi.h"

#include "model/Texts.h"

#include <QRegularExpression>

namespace vellora::Bidi {

namespace {

bool arabic() {
    return Lang::arabic.load(std::memory_order_relaxed);
}

QString enclosed(char16_t opening, const QString& text) {
    return QChar(opening) + text + QChar(popIsolate);
}

} // namespace

std::string quantity(std::string_view text) {
    if (!arabic()) {
        return std::string(text);
    }
    return "\u2066" + std::string(text) + "\u2069";
}

QString quantity(const QString& text) {
    return arabic() ? enclosed(leftToRightIsolate, text) : text;
}

QString quantitiesKept(const QString& text) {
    if (!arabic()) {
        return text;
    }
    // Words of Latin letters and digits, with their decimal points, separators and percent signs,
    // one blank apart.
    static const QRegularExpression run(
        QStringLiteral("[A-Za-z\\d](?:[A-Za-z\\d.,%]*[A-Za-z\\d%])?"
                       "(?: [A-Za-z\\d](?:[A-Za-z\\d.,%]*[A-Za-z\\d%])?)*"),
        QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression digit(QStringLiteral("\\d"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    QString kept;
    qsizetype from = 0;
    for (const QRegularExpressionMatch& match : run.globalMatch(text)) {
        const QString found = match.captured();
        kept += text.mid(from, match.capturedStart() - from);
        kept += found.contains(digit) ? enclosed(leftToRightIsolate, found) : found;
        from = match.capturedEnd();
    }
    return kept + text.mid(from);
}

QString unit(const QString& text) {
    return arabic() ? enclosed(firstStrongIsolate, text) : text;
}

} // namespace vellora::Bidi
