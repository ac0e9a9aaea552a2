#pragma once
// Keeps the key combinations shown in menus ("Ctrl+Return", "Ctrl+.") left to right while the
// window is right to left, in the application's own menus and in Qt's (a text field's menu).
#include <QObject>

class QMenu;

namespace vellora {

class MenuKeys final : public QObject {
    Q_OBJECT
public:
    // Watches every menu of the application until destroyed.
    explicit MenuKeys(QObject* parent = nullptr);

    // Writes each shortcut of the menu after its title, set apart as one left-to-right unit,
    // while Arabic is chosen.
    static void keepLeftToRight(QMenu& menu);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace vellora
