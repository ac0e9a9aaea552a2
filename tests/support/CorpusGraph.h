#pragma once

#include "engine/PDFObjectGraph.h"
#include "platform/ChildProcess.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace vellora::test {

inline std::filesystem::path corpusDir() {
    return sharedDir() / "corpus" / "qpdf-tests";
}

// The PDFs of the robustness corpus (shared/corpus/qpdf-tests), sorted.
inline std::vector<std::filesystem::path> corpusPDFs(const std::filesystem::path& corpus) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
        if (entry.path().extension() == ".pdf") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A corpus file's object graph: the JSON that PDFObjectGraph::load asks qpdf for, with qpdf held
// to 512 MiB of address space instead of the engine's 4 GiB. The two corpus files that make qpdf
// allocate until it fails then cost about a second each instead of ten seconds and 4 GiB of
// memory; every corpus file that loads under the engine's bound loads under this one as well.
// None when qpdf cannot read the file, as the engine run then ends before its later steps.
inline std::optional<PDFObjectGraph> loadCorpusGraph(const std::filesystem::path& pdf,
                                                     const std::filesystem::path& work) {
    const std::filesystem::path json = work / "corpus-graph.json";
    ChildProcess::Options options;
    options.program = "/usr/bin/qpdf";
    options.args = {
        pdf.string(), "--json=2", "--json-key=qpdf", "--json-key=pages", "--json-stream-data=none",
        json.string()};
    options.addressSpaceLimit = std::uint64_t(512) << 20;
    const ChildProcess::Result result = ChildProcess::run(options, std::chrono::minutes(5));
    if (result.exitStatus != 0 && result.exitStatus != 3) {
        return std::nullopt;
    }
    try {
        return PDFObjectGraph(json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace vellora::test
