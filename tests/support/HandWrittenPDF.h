#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vellora::test {

// A stream object's text: `dict` is the dictionary's inside, "/Length" is added.
inline std::string pdfStream(const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

// A PDF file whose object i + 1 is objects[i] (object 1 is the catalog), with a correct xref;
// `trailerExtra` is added inside the trailer dictionary.
inline std::string pdfFile(const std::vector<std::string>& objects,
                           const std::string& trailerExtra = "") {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" +
           trailerExtra + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// The file with its "startxref" pointing where no cross-reference table is: readers rebuild the
// table by reading the whole file.
inline std::string withBrokenStartxref(std::string file) {
    const std::string key = "startxref\n";
    const std::size_t at = file.rfind(key) + key.size();
    file.replace(at, file.find('\n', at) - at, "999");
    return file;
}

} // namespace vellora::test
