#pragma once
// Hostile Office documents made on the spot, and a watch on LibreOffice's memory, for the tests
// and the benchmarks.
#include "platform/ChildProcess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>

namespace vellora::test {

// A text document (.docx) of a few hundred kilobytes to a few megabytes whose text expands to
// `paragraphs` paragraphs; made in `scratch`, which is removed. False when zip failed.
inline bool writeZipBomb(const std::filesystem::path& to, const std::filesystem::path& scratch,
                         long long paragraphs) {
    namespace fs = std::filesystem;
    fs::create_directories(scratch / "_rels");
    fs::create_directories(scratch / "word");
    std::ofstream(scratch / "[Content_Types].xml", std::ios::binary)
        << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://)"
           R"(schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" )"
           R"(ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
           R"(<Default Extension="xml" ContentType="application/xml"/><Override PartName=)"
           R"("/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.)"
           R"(wordprocessingml.document.main+xml"/></Types>)";
    std::ofstream(scratch / "_rels" / ".rels", std::ios::binary)
        << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns=")"
           R"(http://schemas.openxmlformats.org/package/2006/relationships"><Relationship )"
           R"(Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/)"
           R"(relationships/officeDocument" Target="word/document.xml"/></Relationships>)";
    {
        const std::string paragraph =
            "<w:p><w:r><w:t>All work and no play makes a document very large.</w:t></w:r></w:p>";
        std::string block;
        for (int i = 0; i < 10000; ++i)
            block += paragraph;
        std::ofstream xml(scratch / "word" / "document.xml", std::ios::binary);
        xml << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document )"
               R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
               R"(<w:body>)";
        for (long long written = 0; written < paragraphs; written += 10000)
            xml << block;
        xml << "</w:body></w:document>";
    }
    ChildProcess::Options zip;
    zip.program = "zip";
    zip.args = {"-q",    "-X",  "-r", fs::absolute(to).string(), "[Content_Types].xml",
                "_rels", "word"};
    zip.workingDirectory = scratch;
    const bool zipped = ChildProcess::run(zip, std::chrono::minutes(10)).exitStatus == 0;
    fs::remove_all(scratch);
    return zipped;
}

// The field `key` ("VmRSS:", "VmHWM:") of a process's status, in KiB; 0 when it has gone.
inline long long statusKiB(pid_t pid, std::string_view key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(key))
            return std::stoll(line.substr(key.size()));
    return 0;
}

inline std::uint64_t residentBytes(pid_t pid) {
    return static_cast<std::uint64_t>(statusKiB(pid, "VmRSS:")) * 1024;
}

// The most resident memory that any process of `processes` held, sampled until it goes.
class PeakMemory {
public:
    explicit PeakMemory(std::function<std::set<pid_t>()> processes)
        : thread_([this, processes] {
              while (!stop_) {
                  for (pid_t pid : processes())
                      peakKiB_ = std::max(peakKiB_.load(), statusKiB(pid, "VmHWM:"));
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          }) {}
    ~PeakMemory() {
        stop_ = true;
        thread_.join();
    }
    PeakMemory(const PeakMemory&) = delete;
    PeakMemory& operator=(const PeakMemory&) = delete;

    long long mebibytes() const { return peakKiB_ / 1024; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long long> peakKiB_{0};
    std::thread thread_;
};

} // namespace vellora::test
