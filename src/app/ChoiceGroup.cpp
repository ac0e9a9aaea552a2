/*
 * Keeps a set of buttons as one Tab stop and lets the arrow keys, Home and End move the choice
 * among them. The constructor filters key presses on every button and sets the focus policies
 * through refresh(). eventFilter maps a key to an index with target(), then focuses and clicks the
 * button there and calls refresh() again, so the Tab stop follows the new choice. The chosen_
 * callback alone says which button holds the choice, so a choice changed some other way needs an
 * explicit refresh().
 */
#include "app/ChoiceGroup.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <algorithm>

namespace vellora {

ChoiceGroup::ChoiceGroup(std::vector<QAbstractButton*> buttons,
                         std::function<bool(const QAbstractButton&)> chosen, int columns,
                         QObject* parent)
    : QObject(parent), buttons_(std::move(buttons)), chosen_(std::move(chosen)),
      columns_(std::max(columns, 1)) {
    for (QAbstractButton* button : buttons_) {
        button->installEventFilter(this);
    }
    // Sets the focus policies at once, before any Tab or key press reaches the buttons.
    refresh();
}

void ChoiceGroup::refresh() {
    // When no button is chosen, the first one becomes the Tab stop so that the group stays
    // reachable.
    const bool any = std::any_of(buttons_.begin(), buttons_.end(),
                                 [this](const QAbstractButton* b) { return chosen_(*b); });
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        // A click still focuses any of them; Tab stops only at the chosen one (or the first).
        const bool stop = any ? chosen_(*buttons_[i]) : i == 0;
        buttons_[i]->setFocusPolicy(stop ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

// With 5 buttons in rows of 3: Down from 1 gives min(4, 4) = 4, Down from 2 gives min(5, 4) = 4,
// the last button, and Up from 1 gives 1 because 1 − 3 is negative, which eventFilter treats as
// staying. In a right-to-left layout Right steps back: from 2 it gives 1.
int ChoiceGroup::target(int from, int key, bool rightToLeft) const {
    const int last = static_cast<int>(buttons_.size()) - 1;
    const int forward = rightToLeft ? -1 : 1;
    switch (key) {
    case Qt::Key_Right:
        return std::clamp(from + forward, 0, last);
    case Qt::Key_Left:
        return std::clamp(from - forward, 0, last);
    case Qt::Key_Down:
        return std::min(from + columns_, last);
    case Qt::Key_Up:
        return from - columns_ >= 0 ? from - columns_ : from;
    case Qt::Key_Home:
        return 0;
    case Qt::Key_End:
        return last;
    default:
        return -1;
    }
}

bool ChoiceGroup::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return QObject::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    const auto found = std::find(buttons_.begin(), buttons_.end(), watched);
    // Keypad arrows count, but presses with Shift, Ctrl or another modifier pass on, as do keys
    // sent to objects that are not the group's buttons.
    if (found == buttons_.end() || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        return QObject::eventFilter(watched, event);
    }
    const int from = static_cast<int>(found - buttons_.begin());
    const int to = target(from, key->key(), (*found)->isRightToLeft());
    if (to < 0) {
        return QObject::eventFilter(watched, event); // not a key of the group
    }
    if (to == from) {
        return true; // at an end of the group the arrow stays in it
    }
    QAbstractButton* next = buttons_[std::size_t(to)];
    // A disabled neighbour swallows the key without moving, so the arrow does not jump past it.
    if (!next->isEnabled()) {
        return true;
    }
    // As a radio group: moving is choosing.
    next->setFocus(Qt::TabFocusReason);
    // The click lets the owner change the choice, so refresh() afterwards reads chosen_ in its new
    // state and moves the Tab stop.
    next->click();
    refresh();
    return true;
}

} // namespace vellora
