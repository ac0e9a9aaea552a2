#pragma once
// Buttons that offer one choice among several (the format tiles, the preset rows) as one stop
// of the Tab chain, as radio groups are in GNOME and KDE: Tab enters the group at the chosen
// button, and the arrow keys, Home and End move the choice within it.
#include <QObject>
#include <functional>
#include <vector>

class QAbstractButton;

namespace vellora {

class ChoiceGroup final : public QObject {
    Q_OBJECT
public:
    // `chosen` tells which button holds the choice. The buttons stand in rows of `columns`,
    // in reading order.
    ChoiceGroup(std::vector<QAbstractButton*> buttons,
                std::function<bool(const QAbstractButton&)> chosen, int columns, QObject* parent);

    // Makes the chosen button the group's stop; called when the choice changed.
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The index that `key` moves to from `from`; -1 for a key that is not the group's.
    int target(int from, int key, bool rightToLeft) const;

    std::vector<QAbstractButton*> buttons_;
    std::function<bool(const QAbstractButton&)> chosen_;
    int columns_;
};

} // namespace vellora
