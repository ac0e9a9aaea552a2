#include "app/MenuKeys.h"

#include "app/Bidi.h"
#include "model/Texts.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>

namespace vellora {

MenuKeys::MenuKeys(QObject* parent) : QObject(parent) {
    QCoreApplication::instance()->installEventFilter(this);
}

void MenuKeys::keepLeftToRight(QMenu& menu) {
    if (!Lang::arabic.load(std::memory_order_relaxed)) {
        return;
    }
    for (QAction* action : menu.actions()) {
        // A title with a tab already names its keys after it, and the menu shows those.
        if (action->shortcut().isEmpty() || action->text().contains(QLatin1Char('\t'))) {
            continue;
        }
        action->setText(action->text() + QLatin1Char('\t') +
                        Bidi::keys(action->shortcut().toString(QKeySequence::NativeText)));
    }
}

bool MenuKeys::eventFilter(QObject* watched, QEvent* event) {
    // A menu is polished before it first opens, and says when it is about to open again: both
    // come before it measures its items.
    if (event->type() == QEvent::Polish) {
        if (auto* menu = qobject_cast<QMenu*>(watched)) {
            keepLeftToRight(*menu);
            connect(menu, &QMenu::aboutToShow, menu, [menu] { keepLeftToRight(*menu); });
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vellora
