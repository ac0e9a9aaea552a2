/*
 * Decides whether the desktop wants dark colours and, when the platform's palette is light but it
 * does, installs a dark palette. desktopPrefersDark() first trusts a dark platform palette, then
 * asks three sources in turn (the GTK_THEME variable, the desktop portal over the session D-Bus,
 * and GTK's settings file) and takes the first that gives an answer. Each source returns nullopt
 * when it has nothing to say. follow() applies the result and uses isDark on the current palette
 * to leave a dark one alone.
 */
#include "app/ColorScheme.h"

#include "app/Theme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <optional>

namespace vellora::ColorScheme {

namespace {

// "Adwaita:dark" asks for the dark variant; any other value for the light one.
std::optional<bool> fromGtkThemeVariable() {
    const QString theme = qEnvironmentVariable("GTK_THEME");
    if (theme.isEmpty()) {
        return std::nullopt;
    }
    // A value that is set but has no dark suffix, such as a plain theme name, counts as an answer
    // of light, so the later sources are not asked.
    return theme.endsWith(QStringLiteral(":dark"), Qt::CaseInsensitive);
}

// org.freedesktop.appearance color-scheme: 1 prefers dark, 2 prefers light, 0 has no preference.
std::optional<bool> fromPortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    // Start-up waits for this answer: a portal that does not answer at once is not waited for.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 300);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    QVariant value = reply.arguments().constFirst();
    // The Read reply wraps the value in a variant, possibly more than once, so layers are peeled
    // until a plain value remains.
    while (value.canConvert<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    // A value of 0, an unknown number or a non-number gives no answer, so the settings file is
    // asked next.
    if (!ok || (scheme != 1 && scheme != 2)) {
        return std::nullopt;
    }
    return scheme == 1;
}

// ~/.config/gtk-3.0/settings.ini, as GTK's own settings panels write it.
std::optional<bool> fromGtkSettings() {
    const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         QStringLiteral("/gtk-3.0/settings.ini");
    if (!QFileInfo::exists(file)) {
        return std::nullopt;
    }
    const QSettings settings(file, QSettings::IniFormat);
    const QVariant prefer =
        settings.value(QStringLiteral("Settings/gtk-application-prefer-dark-theme"));
    // The explicit prefer-dark key outranks the theme name; any value other than 1 or true, such
    // as 0 or false, means light.
    if (prefer.isValid()) {
        const QString text = prefer.toString().trimmed().toLower();
        return text == QStringLiteral("1") || text == QStringLiteral("true");
    }
    const QString theme = settings.value(QStringLiteral("Settings/gtk-theme-name")).toString();
    if (!theme.isEmpty()) {
        // A name ending in -dark, in any case, counts as dark; any other non-empty name counts as
        // light.
        return theme.endsWith(QStringLiteral("-dark"), Qt::CaseInsensitive);
    }
    return std::nullopt;
}

} // namespace

bool isDark(const QPalette& palette) {
    // The palette reads as dark when its window background is less light than its text; the dark
    // palette below has lightness 43 against 232.
    return palette.color(QPalette::Window).lightness() <
           palette.color(QPalette::WindowText).lightness();
}

bool desktopPrefersDark() {
    if (isDark(QGuiApplication::palette())) {
        return true;
    }
    // The sources are asked in this order and the first with an answer wins; when none answers,
    // light is assumed.
    for (auto source : {fromGtkThemeVariable, fromPortal, fromGtkSettings}) {
        if (const std::optional<bool> dark = source()) {
            return *dark;
        }
    }
    return false;
}

QPalette darkPalette() {
    const QColor window(43, 43, 43);
    const QColor text(232, 232, 232);
    // White at low alpha dims disabled text against any of the dark backgrounds set below.
    const QColor disabledText(255, 255, 255, 90);
    // The constructor derives every role from the window colour first; the calls below then set
    // the roles explicitly.
    QPalette palette(window);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(30, 30, 30));
    palette.setColor(QPalette::AlternateBase, QColor(38, 38, 38));
    palette.setColor(QPalette::ToolTipBase, QColor(58, 58, 58));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 110));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(58, 58, 58));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, QColor(80, 80, 80));
    palette.setColor(QPalette::Midlight, QColor(66, 66, 66));
    palette.setColor(QPalette::Mid, QColor(40, 40, 40));
    palette.setColor(QPalette::Dark, QColor(28, 28, 28));
    palette.setColor(QPalette::Shadow, QColor(10, 10, 10));
    palette.setColor(QPalette::Highlight, Theme::accent());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, Theme::accent());
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    return palette;
}

void follow() {
    // A dark platform palette is kept as it is; the built-in dark palette replaces only a light
    // one.
    if (!isDark(QGuiApplication::palette()) && desktopPrefersDark()) {
        QApplication::setPalette(darkPalette());
    }
}

} // namespace vellora::ColorScheme
