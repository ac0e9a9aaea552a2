#pragma once
// The script texts that drive the Office and iWork applications.
#include "pipeline/OfficeApp.h"

#include <string>
#include <string_view>

namespace vellora::OfficeExporter {

// The export script of PowerPoint, Word and Excel: opens the document, waits for it by name,
// saves it by `saveStatements`, closes it without saving.
std::string microsoftScript(std::string_view bundleID, std::string_view elementClass,
                            std::string_view saveStatements);

// The export script of Keynote, Pages and Numbers.
std::string iWorkScript(std::string_view bundleID, std::string_view exportStatements);

// The script that lists the names of an application's open documents, one per line.
std::string documentListScript(std::string_view bundleID, std::string_view elementClass);

// The class of an application's documents in its scripting dictionary.
std::string_view elementClass(OfficeApp app);

// The export script of an application.
std::string script(OfficeApp app);

} // namespace vellora::OfficeExporter
