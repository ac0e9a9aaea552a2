#pragma once

#include "support/TestSupport.h"
#include "support/Watchdog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vellora::test {

// qpdf's address-space bound in this suite (192 MiB), for its own runs and, through the qpdf
// beside the suite's program, for the engine's. The few corpus files that make qpdf allocate
// without end then fail within a second instead of taking 4 GiB and a minute each (or running
// into the engine's time limit on a busy machine), and the suite can run beside the others
// without a lock; every corpus file that qpdf reads at all reads under it, with the same result
// as under 512 MiB.
inline constexpr std::uint64_t corpusQPDFMemory = std::uint64_t(VELLORA_CORPUS_QPDF_KIB) << 10;

// One PDF of the robustness corpus (shared/corpus/qpdf-tests).
struct CorpusFile {
    std::filesystem::path path;
    std::string key;        // its name, "fuzz/" + name for the fuzzing reproducers
    bool qpdfReads = false; // qpdf checks it clean and it needs no password
};

inline std::filesystem::path corpusDir() {
    return sharedDir() / "corpus" / "qpdf-tests";
}

// The corpus files, sorted by path, with what the corpus index says of them.
inline std::vector<CorpusFile> corpusFiles() {
    const std::filesystem::path corpus = corpusDir();
    std::set<std::string> clean;
    std::ifstream index(corpus / "index.tsv");
    for (std::string line; std::getline(index, line);) {
        std::istringstream fields(line);
        std::vector<std::string> field(6);
        for (std::string& value : field)
            std::getline(fields, value, '\t');
        if (field[2] == "ok" && field[5] == "-")
            clean.insert(field[0]);
    }
    std::vector<CorpusFile> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
        if (entry.path().extension() != ".pdf")
            continue;
        CorpusFile file{entry.path(), entry.path().filename().string()};
        if (entry.path().parent_path().filename() == "fuzz")
            file.key = "fuzz/" + file.key;
        file.qpdfReads = clean.contains(file.key);
        files.push_back(std::move(file));
    }
    std::sort(files.begin(), files.end(),
              [](const CorpusFile& a, const CorpusFile& b) { return a.path < b.path; });
    return files;
}

// Threads for a pass over the corpus: the processors this process may run on (as `taskset` or
// a container leaves them), between 2 and `most`. Each pass declares `most` as its processors to
// ctest: more threads than processors only slow every program they start, as starting programs
// on many processors at once costs the kernel more than it gains.
inline unsigned corpusWorkers(unsigned most) {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int usable = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 2;
    return std::clamp(static_cast<unsigned>(usable), 2u, std::max(most, 2u));
}

// Calls `check` for every file on `workers` threads, each file under `limit`: a file that takes
// longer ends the process with its name.
inline void forEachInParallel(const std::vector<CorpusFile>& files, unsigned workers,
                              std::chrono::seconds limit,
                              const std::function<void(const CorpusFile&)>& check) {
    Watchdog watchdog(limit, workers);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned slot = 0; slot < workers; ++slot) {
        threads.emplace_back([&, slot] {
            for (std::size_t i = next++; i < files.size(); i = next++) {
                watchdog.start(files[i].key, slot);
                check(files[i]);
                watchdog.stop(slot);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace vellora::test
