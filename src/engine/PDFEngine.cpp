#include "engine/PDFEngine.h"

#include "engine/HeavyPages.h"
#include "engine/PDFDictionary.h"
#include "engine/PendingOutput.h"
#include "engine/WorkFolder.h"
#include "model/ConversionError.h"
#include "platform/PDFCheck.h"
#include "platform/VolumeSpace.h"

#include <algorithm>
#include <cstdint>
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
        throw ConversionError::pdfEngineOwn(
            "The open password can’t contain a line break or a NUL character.");
    // An AES-256 password keeps only its first 127 bytes, and qpdf then writes a file that no
    // password opens, neither the whole one nor its first 127 bytes.
    if (password.size() > maxPasswordBytes)
        throw ConversionError::pdfEngineOwn("The open password is too long: a PDF password holds "
                                            "at most 127 bytes (an Arabic letter takes 2).");
    if (!forms.namedEncryption && !password.empty() && password.front() == '-')
        throw ConversionError::pdfEngineOwn("This qpdf version (older than 11.7) can’t take an "
                                            "open password that begins with “-”.");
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

    const PDFDictionary view(&trailer);
    if (view.has("/Info")) {
        if (const auto info = view.reference("/Info")) {
            // qpdf leaves a reference to a null object out of the trailer it writes.
            entries.emplace(info->key(), Json{{"value", nullptr}});
        } else {
            Json rewritten = trailer;
            rewritten.erase("/Info");
            entries.emplace("trailer", Json{{"value", std::move(rewritten)}});
        }
    }

    if (const auto root = view.reference("/Root")) {
        const PDFDictionary catalog(graph.value(root->text()));
        if (catalog.has("/Metadata")) {
            Json rewritten = *catalog.json();
            rewritten.erase("/Metadata");
            entries.emplace(root->key(), Json{{"value", std::move(rewritten)}});
        }
    }
    return entries;
}

namespace {

// The value of an object as an earlier update entry leaves it, else as the graph holds it.
Json currentValue(const PDFObjectGraph& graph, const UpdateEntries& earlier,
                  const PDFObjectRef& ref) {
    if (const auto entry = earlier.find(ref.key()); entry != earlier.end()) {
        const auto value = entry->second.find("value");
        return value != entry->second.end() ? *value : Json();
    }
    const Json* value = graph.value(ref.text());
    return value ? *value : Json();
}

// Whether an action, or one that follows it, runs JavaScript. `visits` bounds the walk, as
// actions may follow each other in a loop or a tree of any width; a walk that does not end is
// taken to lead to a script.
bool runsJavaScript(const Json* action, const PDFObjectGraph& graph, int& visits) {
    action = graph.resolve(action);
    if (!action)
        return false;
    if (--visits < 0)
        return true;
    if (action->is_array()) {
        return std::any_of(action->begin(), action->end(), [&](const Json& next) {
            return runsJavaScript(&next, graph, visits);
        });
    }
    const PDFDictionary view(action);
    return view.isName("/S", "/JavaScript") || runsJavaScript(view.get("/Next"), graph, visits);
}

bool eraseNames(Json& names) {
    const bool found = names.contains("/EmbeddedFiles") || names.contains("/JavaScript");
    names.erase("/EmbeddedFiles");
    names.erase("/JavaScript");
    return found;
}

} // namespace

UpdateEntries subsetRemoval(const PDFObjectGraph& graph, const UpdateEntries& earlier) {
    UpdateEntries entries;
    const auto trailer = graph.objects().find("trailer");
    if (trailer == graph.objects().end() || !trailer->is_object())
        return entries;
    const auto root = PDFDictionary(PDFDictionary(&*trailer).get("value")).reference("/Root");
    if (!root)
        return entries;
    Json catalog = currentValue(graph, earlier, *root);
    if (!catalog.is_object())
        return entries;
    bool changed = catalog.erase("/AA") > 0;
    constexpr int actionsLookedAt = 256;
    int visits = actionsLookedAt;
    if (catalog.contains("/OpenAction") && runsJavaScript(&catalog["/OpenAction"], graph, visits)) {
        catalog.erase("/OpenAction");
        changed = true;
    }
    if (const auto names = PDFDictionary(&catalog).reference("/Names")) {
        Json tree = currentValue(graph, earlier, *names);
        if (tree.is_object() && eraseNames(tree))
            entries.emplace(names->key(), Json{{"value", std::move(tree)}});
    } else if (catalog.contains("/Names") && catalog["/Names"].is_object()) {
        changed = eraseNames(catalog["/Names"]) || changed;
    }
    if (changed)
        entries.emplace(root->key(), Json{{"value", std::move(catalog)}});
    return entries;
}

namespace {

// What the graph contributes to a run: the update entries and the flattened pages.
struct Rewrite {
    UpdateEntries updates;
    std::int64_t highestObject = 0;
    std::optional<HeavyPages::Result> heavy;
};

// 2. The graph, when there is anything to rewrite or a title to repair; a qpdf without the
// metadata options needs it too, for the entries that remove the metadata, and so does a page
// subset, for those that leave the document's attachments and scripts behind.
Rewrite rewriteOf(const fs::path& input, const Options& options, const QPDFForms& forms,
                  const fs::path& work, Report& report) {
    Rewrite rewrite;
    const bool countsPictures = !options.policy.isUntouched() || options.title.has_value();
    const bool removesMetadataByUpdate = options.stripMetadata && !forms.metadataOptions;
    const bool subset = options.pageIndices.has_value();
    if (!countsPictures && !removesMetadataByUpdate && !subset)
        return rewrite;
    const PDFObjectGraph graph = PDFObjectGraph::load(input, work);
    rewrite.highestObject = graph.maxObjectID();
    if (countsPictures) {
        report.pictures = static_cast<std::int64_t>(graph.imageRefs().size());
        if (!options.policy.isUntouched())
            rewrite.updates = optimizeImages(graph, input, options.policy, work, report);
        if (options.heavyPagesToPicture && options.policy.isLossy() && !options.pageIndices) {
            rewrite.heavy = HeavyPages::flatten(graph, input, *options.policy.compression(), work);
            mergeInto(rewrite.updates, rewrite.heavy->updates);
            report.heavyPages = static_cast<std::int64_t>(rewrite.heavy->pages.size());
        }
        if (options.title && !options.stripMetadata) {
            if (auto title = graph.titleUpdate(*options.title))
                mergeInto(rewrite.updates, std::move(*title));
        }
    }
    if (removesMetadataByUpdate)
        mergeInto(rewrite.updates, metadataRemoval(graph));
    if (subset)
        mergeInto(rewrite.updates, subsetRemoval(graph, rewrite.updates));
    return rewrite;
}

// Whether the page content of every output page decodes wherever that of its source page does.
bool contentKept(const WritePlan& plan, const Options& options, const std::string& password) {
    const auto failing = PDFCheck::pagesWithUndecodableContent(plan.output, password);
    if (!failing)
        return false;
    if (failing->empty())
        return true;
    const auto failingBefore = PDFCheck::pagesWithUndecodableContent(plan.input, "");
    if (!failingBefore)
        return true; // nothing to compare with: qpdf's word stands
    for (const std::int64_t page : *failing) {
        const std::size_t index = static_cast<std::size_t>(page - 1);
        const std::int64_t source =
            options.pageIndices ? std::int64_t{(*options.pageIndices)[index]} + 1 : page;
        if (!std::binary_search(failingBefore->begin(), failingBefore->end(), source))
            return false;
    }
    return true;
}

// qpdf reports success with warnings also for files that it cannot read back itself. The output
// must open, hold the pages asked for, be encrypted when a password was given, and keep every
// page content that could be read in the input.
bool soundOutput(const WritePlan& plan, const Options& options, const std::string& password,
                 const std::optional<std::int64_t>& inputPages) {
    const auto reading = PDFCheck::read(plan.output, password);
    if (!reading)
        return false;
    const std::optional<std::int64_t> expected =
        options.pageIndices
            ? std::optional<std::int64_t>(static_cast<std::int64_t>(options.pageIndices->size()))
            : inputPages;
    if (expected && reading->pageCount != *expected)
        return false;
    if (!password.empty() && !reading->encrypted)
        return false;
    return contentKept(plan, options, password);
}

// 6. qpdf writes the output; an output that does not read back is written once more without the
// structure options, which damaged files trip most often.
void writeChecked(const WritePlan& plan, const Options& options, const QPDFForms& forms,
                  const fs::path& work) {
    const std::string password = options.password.value_or("");
    const auto input = PDFCheck::read(plan.input, "");
    const std::optional<std::int64_t> inputPages =
        input ? std::optional<std::int64_t>(input->pageCount) : std::nullopt;

    QPDFTool::run(commandLine(plan, options, forms), work);
    if (soundOutput(plan, options, password, inputPages))
        return;
    if (options.optimizeStructure) {
        Options plain = options;
        plain.optimizeStructure = false;
        QPDFTool::run(commandLine(plan, plain, forms), work);
        if (soundOutput(plan, plain, password, inputPages))
            return;
    }
    // qpdf may end well although its output was cut short by a full volume.
    if (VolumeSpace::isFull(plan.output.parent_path()))
        throw fs::filesystem_error("cannot write", plan.output,
                                   std::make_error_code(std::errc::no_space_on_device));
    throw ConversionError::pdfEngineOwn(
        "The written PDF could not be read back; the source PDF may be damaged.");
}

} // namespace

Report process(const fs::path& input, const fs::path& output, const Options& options,
               const fs::path& work) {
    // 1. and 3.: the report starts at zero; an empty password is no password.
    Report report;
    const std::string password = options.password.value_or("");

    // The input must survive whatever happens to the output, also through a link to it.
    if (sameFile(input, output))
        throw ConversionError::pdfEngineOwn("The output file is the input file.");

    // Refusals come before qpdf is started.
    if (options.pageIndices && options.pageIndices->empty())
        throw ConversionError::noPagesSelected();
    QPDFForms forms;
    if (options.stripMetadata || !password.empty())
        forms = formsFor(QPDFTool::version());
    if (!password.empty())
        checkPassword(password, forms);

    Rewrite rewrite = rewriteOf(input, options, forms, work, report);

    // Until the run succeeds, whatever stands at the output stays as it was.
    PendingOutput pending(output);

    // 4. Nothing for qpdf to do: the input as it is, a file of its own even when the input is
    // reached through a link.
    if (!needsQPDF(options, password, rewrite.updates)) {
        fs::copy_file(input, pending.path(), fs::copy_options::overwrite_existing);
        pending.commit();
        return report;
    }

    // 5. The one command line, with absolute paths only.
    WritePlan plan;
    plan.input = WorkFolder::absolute(input);
    plan.output = pending.path();
    if (!rewrite.updates.empty()) {
        plan.updateFile = WorkFolder::newFile(work, "update-", ".json");
        PDFObjectGraph::writeUpdate(rewrite.updates, rewrite.highestObject, *plan.updateFile);
    }
    if (rewrite.heavy && rewrite.heavy->overlay) {
        plan.overlay = WorkFolder::absolute(*rewrite.heavy->overlay);
        plan.overlayPages = rewrite.heavy->pages;
    }
    writeChecked(plan, options, forms, work);

    // 7.
    pending.commit();
    return report;
}

} // namespace vellora::PDFEngine
