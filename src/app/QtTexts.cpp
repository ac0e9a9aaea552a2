/*
 * Loads Qt's Arabic translations the first time Arabic is asked for, then installs them in the
 * application or removes them as the choice changes. The destructor removes them, so none stays
 * installed.
 */
#include "app/QtTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace vellora {

QtTexts::~QtTexts() {
    follow(false);
}

bool QtTexts::follow(bool arabic) {
    if (arabic && !loaded_) {
        loaded_ = arabic_.load(QStringLiteral("qtbase_ar"),
                               QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    }
    // The translator is installed only after a successful load, so an empty translator never
    // reaches the application.
    const bool install = arabic && loaded_;
    if (install != installed_) {
        installed_ = install;
        if (install) {
            QCoreApplication::installTranslator(&arabic_);
        } else {
            QCoreApplication::removeTranslator(&arabic_);
        }
    }
    return !arabic || loaded_;
}

} // namespace vellora
