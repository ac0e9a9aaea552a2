#pragma once
// The interface language in the user settings, under "VelloraLanguage": "ar" or "en".
#include <QStringList>

namespace vellora::Language {

// The stored choice; without one, whether the first preferred language is Arabic.
bool load();
bool load(const QStringList& preferredLanguages);

void save(bool arabic);

} // namespace vellora::Language
