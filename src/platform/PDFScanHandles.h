#pragma once

// The libqpdf side of the scanning layer's objects, shared by its sources only.

#include "platform/PDFScanDocument.h"

#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <vector>

namespace vellora {

struct PDFScanObject::Handle {
    std::shared_ptr<QPDF> document; // keeps the objects valid
    QPDFObjectHandle object;
};

struct PDFScanContent::Node {
    std::shared_ptr<QPDF> document;
    std::vector<QPDFObjectHandle> streams;
    QPDFObjectHandle resources; // null when the content has none of its own
    std::shared_ptr<const Node> parent;
};

struct PDFScanDocument::State {
    std::shared_ptr<QPDF> document;
    std::vector<QPDFObjectHandle> pages;
    bool encrypted = false;
};

} // namespace vellora
