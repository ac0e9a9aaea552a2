#include "UnoExport.h"

#include "OfficeProcess.h"
#include "platform/FileDescriptor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/connection/XConnection.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/document/XTypeDetection.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XModule.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/io/IOException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <cppuhelper/implbase1.hxx>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <rtl/bootstrap.hxx>
#include <rtl/ustring.hxx>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vellora::ScriptRunner {

namespace fs = std::filesystem;
namespace css = com::sun::star;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using Status = UnoExportOutcome::Status;

namespace {

rtl::OUString unicode(const std::string& text) {
    return rtl::OStringToOUString(rtl::OString(text.data(), static_cast<sal_Int32>(text.size())),
                                  RTL_TEXTENCODING_UTF8);
}

std::string utf8(const rtl::OUString& text) {
    const rtl::OString bytes = rtl::OUStringToOString(text, RTL_TEXTENCODING_UTF8);
    return std::string(bytes.getStr(), static_cast<std::size_t>(bytes.getLength()));
}

css::beans::PropertyValue property(const char* name, const css::uno::Any& value) {
    return css::beans::PropertyValue(rtl::OUString::createFromAscii(name), 0, value,
                                     css::beans::PropertyState_DIRECT_VALUE);
}

css::uno::Sequence<css::beans::PropertyValue>
sequenceOf(const std::vector<css::beans::PropertyValue>& values) {
    return css::uno::Sequence<css::beans::PropertyValue>(values.data(),
                                                         static_cast<sal_Int32>(values.size()));
}

// This process's own UNO context, made once, from the type and service registries of the
// LibreOffice it talks to, so that both sides agree on every type.
Reference<css::uno::XComponentContext> localContext(const fs::path& officeFolder) {
    static const Reference<css::uno::XComponentContext> context = [&] {
        rtl::Bootstrap::set("URE_MORE_TYPES",
                            unicode(fileURL(officeFolder / "types" / "offapi.rdb")));
        return cppu::defaultBootstrap_InitialComponentContext(
            unicode(fileURL(officeFolder / "unorc")));
    }();
    return context;
}

// A connection to LibreOffice's pipe over a socket of this runner's.
class SocketConnection : public cppu::WeakImplHelper1<css::connection::XConnection> {
public:
    explicit SocketConnection(FileDescriptor socket) : socket_(std::move(socket)) {}

    sal_Int32 SAL_CALL read(css::uno::Sequence<sal_Int8>& bytes, sal_Int32 count) override {
        bytes.realloc(count);
        sal_Int32 done = 0;
        while (done < count) {
            const ssize_t n = ::recv(socket_.get(), bytes.getArray() + done,
                                     static_cast<std::size_t>(count - done), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw css::io::IOException("Could not read from LibreOffice's pipe");
            if (n == 0)
                break;
            done += static_cast<sal_Int32>(n);
        }
        if (done != count)
            bytes.realloc(done);
        return done;
    }
    void SAL_CALL write(const css::uno::Sequence<sal_Int8>& bytes) override {
        sal_Int32 done = 0;
        while (done < bytes.getLength()) {
            const ssize_t n =
                ::send(socket_.get(), bytes.getConstArray() + done,
                       static_cast<std::size_t>(bytes.getLength() - done), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw css::io::IOException("Could not write to LibreOffice's pipe");
            done += static_cast<sal_Int32>(n);
        }
    }
    void SAL_CALL flush() override {}
    // Wakes a read that waits; the descriptor is closed with the object.
    void SAL_CALL close() override { ::shutdown(socket_.get(), SHUT_RDWR); }
    rtl::OUString SAL_CALL getDescription() override { return "pipe"; }

private:
    FileDescriptor socket_;
};

// A socket connected to the pipe `pipeName` in `folder` (LibreOffice's /tmp); none while no one
// listens there. LibreOffice may have put anything in that folder: a link at any part of the way
// is never followed, and the socket checked is the one connected to.
FileDescriptor connectPipe(const fs::path& folder, const std::string& pipeName) {
    const FileDescriptor directory(
        ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (directory.get() < 0)
        return {};
    // LibreOffice's name for the socket of a pipe whose user it does not know: the sandbox has
    // no user database. It lets everyone connect to such a socket; the private folder does not.
    const std::string name = "OSL_PIPE_" + pipeName;
    const FileDescriptor entry(
        ::openat(directory.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (entry.get() < 0 || ::fstat(entry.get(), &info) != 0 || !S_ISSOCK(info.st_mode) ||
        info.st_uid != ::getuid())
        return {};
    // Through the entry's own descriptor: its path may be too long for a socket's address, and
    // may lead elsewhere by the time it is read again.
    const std::string path = "/proc/self/fd/" + std::to_string(entry.get());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0 ||
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return socket;
}

// The remote component context, once LibreOffice takes the connection; none when the instance
// went away or did not take it in time.
Reference<css::uno::XComponentContext> connect(const UnoExportRequest& request,
                                               const std::function<bool()>& alive) {
    const auto local = localContext(request.officeFolder);
    const auto deadline = std::chrono::steady_clock::now() + request.startLimit;
    while (alive() && std::chrono::steady_clock::now() < deadline) {
        if (FileDescriptor socket = connectPipe(request.pipeFolder, request.pipeName);
            socket.get() >= 0) {
            const Reference<css::connection::XConnection> connection(
                new SocketConnection(std::move(socket)));
            const auto bridge = css::bridge::BridgeFactory::create(local)->createBridge(
                "", "urp", connection, nullptr);
            return Reference<css::uno::XComponentContext>(
                bridge->getInstance("StarOffice.ComponentContext"), UNO_QUERY);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

// The PDF filter of a document's own kind, by the module that loaded it; Writer's when the
// kind is not known.
rtl::OUString pdfFilterOf(const Reference<css::lang::XComponent>& document) {
    static constexpr std::array<std::pair<const char*, const char*>, 7> filters{{
        {"com.sun.star.text.TextDocument", "writer_pdf_Export"},
        {"com.sun.star.text.WebDocument", "writer_web_pdf_Export"},
        {"com.sun.star.text.GlobalDocument", "writer_globaldocument_pdf_Export"},
        {"com.sun.star.sheet.SpreadsheetDocument", "calc_pdf_Export"},
        {"com.sun.star.presentation.PresentationDocument", "impress_pdf_Export"},
        {"com.sun.star.drawing.DrawingDocument", "draw_pdf_Export"},
        {"com.sun.star.formula.FormulaProperties", "math_pdf_Export"},
    }};
    const Reference<css::frame::XModule> module(document, UNO_QUERY);
    const std::string identifier = module.is() ? utf8(module->getIdentifier()) : "";
    for (const auto& [kind, filter] : filters) {
        if (identifier == kind)
            return rtl::OUString::createFromAscii(filter);
    }
    return "writer_pdf_Export";
}

css::uno::Sequence<css::beans::PropertyValue>
storeArguments(const ExportFilter& filter, const Reference<css::lang::XComponent>& document) {
    std::vector<css::beans::PropertyValue> settings;
    for (const auto& [name, value] : filter.settings) {
        settings.push_back(property(
            name.c_str(), std::holds_alternative<bool>(value)
                              ? css::uno::Any(std::get<bool>(value))
                              : css::uno::Any(static_cast<sal_Int32>(std::get<int>(value)))));
    }
    std::vector<css::beans::PropertyValue> arguments{
        property("FilterName",
                 css::uno::Any(filter.name.empty() ? pdfFilterOf(document) : unicode(filter.name))),
        property("Overwrite", css::uno::Any(true))};
    if (!settings.empty())
        arguments.push_back(property("FilterData", css::uno::Any(sequenceOf(settings))));
    return sequenceOf(arguments);
}

// Closes the document on every way out, so that the instance holds nothing of it.
class OpenDocument {
public:
    explicit OpenDocument(Reference<css::lang::XComponent> document)
        : document_(std::move(document)) {}
    OpenDocument(const OpenDocument&) = delete;
    OpenDocument& operator=(const OpenDocument&) = delete;
    ~OpenDocument() {
        try {
            const Reference<css::util::XCloseable> closeable(document_, UNO_QUERY);
            if (closeable.is())
                closeable->close(true);
            else
                document_->dispose();
        } catch (const css::uno::Exception&) {
            // A document that cannot be closed goes with the connection.
        }
    }
    const Reference<css::lang::XComponent>& get() const { return document_; }

private:
    Reference<css::lang::XComponent> document_;
};

Reference<css::lang::XComponent> load(const Reference<css::frame::XDesktop2>& desktop,
                                      const fs::path& input) {
    const std::vector<css::beans::PropertyValue> arguments{
        property("Hidden", css::uno::Any(true)),
        property("ReadOnly", css::uno::Any(true)),
        property("Silent", css::uno::Any(true)),
        property("MacroExecutionMode", css::uno::Any(css::document::MacroExecMode::NEVER_EXECUTE)),
        // Linked files, pictures and objects show as the document stored them: nothing outside
        // the document is read into it.
        property("UpdateDocMode", css::uno::Any(css::document::UpdateDocMode::NO_UPDATE)),
    };
    return desktop->loadComponentFromURL(unicode(fileURL(input)), "_blank", 0,
                                         sequenceOf(arguments));
}

// The value of the property `name` in `properties` (a sequence of them, as the filter and type
// registries give an entry); an empty value when it has none.
css::uno::Any valueOf(const css::uno::Any& properties, const char* name) {
    css::uno::Sequence<css::beans::PropertyValue> values;
    properties >>= values;
    for (const css::beans::PropertyValue& value : values) {
        if (value.Name.equalsAscii(name))
            return value.Value;
    }
    return {};
}

Reference<css::container::XNameAccess>
registry(const Reference<css::uno::XComponentContext>& remote, const char* service) {
    return Reference<css::container::XNameAccess>(
        remote->getServiceManager()->createInstanceWithContext(
            rtl::OUString::createFromAscii(service), remote),
        UNO_QUERY);
}

// The type (format) LibreOffice's deep detection finds `input` to be; empty when none.
rtl::OUString detectedType(const Reference<css::uno::XComponentContext>& remote,
                           const fs::path& input) {
    const Reference<css::document::XTypeDetection> detection(
        registry(remote, "com.sun.star.document.TypeDetection"), UNO_QUERY);
    if (!detection.is())
        return {};
    css::uno::Sequence<css::beans::PropertyValue> descriptor =
        sequenceOf({property("URL", css::uno::Any(unicode(fileURL(input))))});
    return detection->queryTypeByDescriptor(descriptor, true);
}

// The type that the import filter LibreOffice loaded `document` with reads; empty when unknown.
rtl::OUString loadedType(const Reference<css::uno::XComponentContext>& remote,
                         const Reference<css::lang::XComponent>& document) {
    const Reference<css::frame::XModel> model(document, UNO_QUERY);
    if (!model.is())
        return {};
    rtl::OUString filter;
    for (const css::beans::PropertyValue& argument : model->getArgs()) {
        if (argument.Name == "FilterName")
            argument.Value >>= filter;
    }
    const auto filters = registry(remote, "com.sun.star.document.FilterFactory");
    rtl::OUString type;
    if (filters.is() && !filter.isEmpty() && filters->hasByName(filter))
        valueOf(filters->getByName(filter), "Type") >>= type;
    return type;
}

// Whether the type `type` is a format with one of the extensions `allowed`.
bool ofItsKind(const Reference<css::uno::XComponentContext>& remote, const rtl::OUString& type,
               const std::vector<std::string>& allowed) {
    const auto types = registry(remote, "com.sun.star.document.TypeDetection");
    css::uno::Sequence<rtl::OUString> extensions;
    if (types.is() && !type.isEmpty() && types->hasByName(type))
        valueOf(types->getByName(type), "Extensions") >>= extensions;
    return std::any_of(extensions.begin(), extensions.end(), [&](const rtl::OUString& extension) {
        return std::find(allowed.begin(), allowed.end(), utf8(extension.toAsciiLowerCase())) !=
               allowed.end();
    });
}

// Whether the instance still answers through this connection.
bool answers(const Reference<css::uno::XComponentContext>& remote) {
    try {
        return remote->getServiceManager().is();
    } catch (const css::uno::Exception&) {
        return false;
    }
}

UnoExportOutcome exportThrough(const Reference<css::uno::XComponentContext>& remote,
                               const UnoExportRequest& request) {
    // A file of no format of its kind is never loaded: LibreOffice would read it as plain text.
    rtl::OUString type;
    try {
        type = detectedType(remote, request.input);
    } catch (const css::uno::Exception&) {
        if (!answers(remote))
            throw;
    }
    if (!ofItsKind(remote, type, request.formatExtensions))
        return {Status::notLoaded};
    const auto desktop = css::frame::Desktop::create(remote);
    Reference<css::lang::XComponent> loaded;
    try {
        loaded = load(desktop, request.input);
    } catch (const css::uno::Exception&) {
        if (!answers(remote))
            throw;
    }
    if (!loaded.is())
        return {Status::notLoaded};
    const OpenDocument document(loaded);
    if (!ofItsKind(remote, loadedType(remote, document.get()), request.formatExtensions))
        return {Status::notLoaded};
    const Reference<css::frame::XStorable> storable(document.get(), UNO_QUERY);
    if (!storable.is())
        return {Status::notLoaded};
    try {
        storable->storeToURL(unicode(fileURL(request.output)),
                             storeArguments(request.filter, document.get()));
    } catch (const css::uno::Exception&) {
        if (!answers(remote))
            throw;
        return {Status::notStored};
    }
    return {Status::exported};
}

} // namespace

UnoExportOutcome exportThroughOffice(const UnoExportRequest& request,
                                     const std::function<bool()>& alive) {
    try {
        const auto remote = connect(request, alive);
        if (!remote.is())
            return {Status::unreachable};
        return exportThrough(remote, request);
    } catch (const css::uno::Exception&) {
        // The connection broke: the instance crashed or was ended.
        return {Status::unreachable};
    }
}

} // namespace vellora::ScriptRunner
