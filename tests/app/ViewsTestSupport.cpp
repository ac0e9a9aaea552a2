#include "ViewsTestSupport.h"

namespace vellora::test {

AppServices HeldConversions::services() {
    return servicesConverting([this](const std::filesystem::path& url, const AppServices::Progress&) {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return open_; });
        return resultFor(std::filesystem::path(url).replace_extension(".out.pdf"));
    });
}

void HeldConversions::release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    released_.notify_all();
}

std::vector<std::filesystem::path> makeFiles(const TempDir& folder, const std::vector<std::string>& names,
                                             std::size_t bytes) {
    std::vector<std::filesystem::path> files;
    for (const std::string& name : names) {
        const auto file = folder.path() / name;
        writeFile(file, std::string(bytes, 'x'));
        files.push_back(file);
    }
    return files;
}

bool shown(const QWidget* widget, const QWidget* top) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->isHidden()) {
            return false;
        }
        if (w == top) {
            return true;
        }
    }
    return true;
}

} // namespace vellora::test
