#pragma once
// Qt's own texts (the file panels, a text field's menu, the standard buttons) in the interface
// language: Qt's Arabic translations are installed while Arabic is chosen.
#include <QTranslator>

namespace vellora {

class QtTexts final {
public:
    QtTexts() = default;
    ~QtTexts();
    QtTexts(const QtTexts&) = delete;
    QtTexts& operator=(const QtTexts&) = delete;

    // Installs or removes the Arabic translations; false when Arabic is asked for and Qt's
    // Arabic translations are not installed on the system (Qt's texts then stay English).
    bool follow(bool arabic);

private:
    QTranslator arabic_;
    bool loaded_ = false;
    bool installed_ = false;
};

} // namespace vellora
