#include "engine/PDFEngine.h"

#include "engine/HeavyPages.h"
#include "model/ConversionError.h"
#include "model/FileOps.h"
#include "platform/UUID.h"

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace vellora::PDFEngine {

namespace fs = std::filesystem;

namespace {

template <class Number> std::string joinedNumbers(const std::vector<Number>& numbers) {
    std::string text;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0)
            text += ',';
        text += std::to_string(numbers[i]);
    }
    return text;
}

// Later entries win: an entry with the same key replaces the earlier one.
void mergeInto(UpdateEntries& entries, UpdateEntries later) {
    for (auto& [key, entry] : later)
        entries.insert_or_assign(key, std::move(entry));
}

// Removes the output unless the run got through; a failed run must leave nothing that could be
// taken for a result.
class OutputGuard {
public:
    explicit OutputGuard(fs::path output) : output_(std::move(output)) {}
    ~OutputGuard() {
        if (!kept_) {
            std::error_code ignored;
            fs::remove(output_, ignored);
        }
    }
    OutputGuard(const OutputGuard&) = delete;
    OutputGuard& operator=(const OutputGuard&) = delete;

    void keep() { kept_ = true; }

private:
    fs::path output_;
    bool kept_ = false;
};

bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::equivalent(a, b, error);
}

// Whether qpdf has to write the output, or a plain copy serves.
bool needsQPDF(const Options& options, const std::string& password, const UpdateEntries& updates) {
    return options.optimizeStructure || options.pageIndices || options.stripMetadata ||
           !password.empty() || !updates.empty();
}

} // namespace

QPDFForms formsFor(const QPDFTool::Version& version) {
    QPDFForms forms;
    forms.metadataOptions = version >= QPDFTool::Version{12, 0, 0};
    forms.namedEncryption = version >= QPDFTool::Version{11, 7, 0};
    return forms;
}

void checkPassword(const std::string& password, const QPDFForms& forms) {
    // qpdf reads its arguments one per line, so a line break would end the password early and
    // turn the rest into arguments of their own.
    if (password.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos)
        throw ConversionError::pdfEngine(
            "The open password can't contain a line break or a NUL character.");
    if (!forms.namedEncryption && !password.empty() && password.front() == '-')
        throw ConversionError::pdfEngine(
            "This qpdf version (older than 11.7) can't take an open password that begins "
            "with \"-\".");
}

std::vector<std::string> commandLine(const WritePlan& plan, const Options& options,
                                     const QPDFForms& forms) {
    const std::string password = options.password.value_or("");
    std::vector<std::string> args;
    args.push_back(plan.input.string());
    if (plan.updateFile)
        args.push_back("--update-from-json=" + plan.updateFile->string());
    args.push_back("--compress-streams=y");
    if (options.optimizeStructure) {
        args.push_back("--object-streams=generate");
        args.push_back("--recompress-flate");
        args.push_back("--compression-level=9");
    }
    if (options.stripMetadata && forms.metadataOptions) {
        args.push_back("--remove-metadata");
        args.push_back("--remove-info");
    }
    if (options.pageIndices) {
        std::vector<std::int64_t> numbers;
        for (std::int64_t index : *options.pageIndices)
            numbers.push_back(index + 1);
        args.insert(args.end(), {"--pages", ".", joinedNumbers(numbers), "--"});
    }
    if (plan.overlay) {
        args.insert(args.end(), {"--overlay", plan.overlay->string(),
                                 "--to=" + joinedNumbers(plan.overlayPages),
                                 "--from=1-" + std::to_string(plan.overlayPages.size()), "--",
                                 "--remove-unreferenced-resources=yes"});
    }
    if (!password.empty()) {
        if (forms.namedEncryption)
            args.insert(args.end(), {"--encrypt", "--user-password=" + password,
                                     "--owner-password=" + password, "--bits=256", "--"});
        else
            args.insert(args.end(), {"--encrypt", password, password, "256", "--"});
    }
    args.push_back(plan.output.string());
    return args;
}

UpdateEntries metadataRemoval(const PDFObjectGraph& graph) {
    UpdateEntries entries;
    const Json& objects = graph.objects();
    const auto trailerEntry = objects.find("trailer");
    if (trailerEntry == objects.end() || !trailerEntry->is_object())
        return entries;
    const auto trailerValue = trailerEntry->find("value");
    if (trailerValue == trailerEntry->end() || !trailerValue->is_object())
        return entries;
    const Json& trailer = *trailerValue;

    if (const auto info = trailer.find("/Info"); info != trailer.end()) {
        if (PDFObjectGraph::isRef(&*info)) {
            // qpdf leaves a reference to a null object out of the trailer it writes.
            entries.emplace("obj:" + info->get<std::string>(), Json{{"value", nullptr}});
        } else {
            Json rewritten = trailer;
            rewritten.erase("/Info");
            entries.emplace("trailer", Json{{"value", std::move(rewritten)}});
        }
    }

    if (const auto root = trailer.find("/Root");
        root != trailer.end() && PDFObjectGraph::isRef(&*root)) {
        const std::string& rootRef = root->get_ref<const std::string&>();
        const Json* catalog = graph.value(rootRef);
        if (catalog && catalog->is_object() && catalog->contains("/Metadata")) {
            Json rewritten = *catalog;
            rewritten.erase("/Metadata");
            entries.emplace("obj:" + rootRef, Json{{"value", std::move(rewritten)}});
        }
    }
    return entries;
}

Report process(const fs::path& input, const fs::path& output, const Options& options,
               const fs::path& work) {
    // 1. Everything starts empty.
    Report report;
    UpdateEntries updates;
    std::int64_t highestObject = 0;
    std::optional<HeavyPages::Result> heavy;

    // 3. An empty password is no password.
    const std::string password = options.password.value_or("");

    // The input must survive whatever happens to the output.
    if (sameFile(input, output))
        throw ConversionError::pdfEngine("The output file is the input file.");
    OutputGuard guard(output);

    // Refusals come before qpdf is started.
    if (options.pageIndices && options.pageIndices->empty())
        throw ConversionError::noPagesSelected();
    QPDFForms forms;
    if (options.stripMetadata || !password.empty())
        forms = formsFor(QPDFTool::version());
    if (!password.empty())
        checkPassword(password, forms);

    // 2. The graph, when there is anything to rewrite or a title to repair; a qpdf without the
    // metadata options needs it too, for the entries that remove the metadata.
    const bool countsPictures = !options.policy.isUntouched() || options.title.has_value();
    const bool removesMetadataByUpdate = options.stripMetadata && !forms.metadataOptions;
    if (countsPictures || removesMetadataByUpdate) {
        const PDFObjectGraph graph = PDFObjectGraph::load(input, work);
        highestObject = graph.maxObjectID();
        if (countsPictures) {
            report.pictures = static_cast<std::int64_t>(graph.imageRefs().size());
            if (!options.policy.isUntouched())
                updates = optimizeImages(graph, input, options.policy, work, report);
            if (options.heavyPagesToPicture && options.policy.isLossy() && !options.pageIndices) {
                heavy = HeavyPages::flatten(graph, input, *options.policy.compression(), work);
                mergeInto(updates, heavy->updates);
                report.heavyPages = static_cast<std::int64_t>(heavy->pages.size());
            }
            if (options.title && !options.stripMetadata) {
                if (auto title = graph.titleUpdate(*options.title))
                    mergeInto(updates, std::move(*title));
            }
        }
        if (removesMetadataByUpdate)
            mergeInto(updates, metadataRemoval(graph));
    }

    // 4. Nothing for qpdf to do: the input as it is.
    if (!needsQPDF(options, password, updates)) {
        FileOps::copy(input, output);
        guard.keep();
        return report;
    }

    // 5. The one command line. Absolute paths keep a file name from reading as an option.
    WritePlan plan;
    plan.input = fs::absolute(input);
    plan.output = fs::absolute(output);
    if (!updates.empty()) {
        plan.updateFile = fs::absolute(work / ("update-" + UUID::random() + ".json"));
        PDFObjectGraph::writeUpdate(updates, highestObject, *plan.updateFile);
    }
    if (heavy && heavy->overlay) {
        plan.overlay = fs::absolute(*heavy->overlay);
        plan.overlayPages = heavy->pages;
    }
    const std::vector<std::string> args = commandLine(plan, options, forms);

    // 6. qpdf writes the output afresh.
    std::error_code ignored;
    fs::remove(output, ignored);
    QPDFTool::run(args, work);

    // 7.
    guard.keep();
    return report;
}

} // namespace vellora::PDFEngine
