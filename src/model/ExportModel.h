#pragma once

// Enumerations of the export model. Case order and names are those of their stored strings.

namespace vellora {

enum class OutputFormat { pdf, png, jpeg, tiff, heic, pptx, txt };

enum class SourceKind { powerpoint, word, excel, keynote, pages, numbers, pdf, image, text };

} // namespace vellora
