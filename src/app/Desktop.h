#pragma once
// The desktop around the application: the file manager and the attention request.
#include <QObject>
#include "model/LocalText.h"

#include <QString>
#include <filesystem>
#include <functional>
#include <vector>

namespace vellora::Desktop {

// Shows the files selected in the file manager, all in one request over D-Bus
// (org.freedesktop.FileManager1); opens their folders when no file manager answers. When
// neither can be done, `notFound` is called on the main thread, unless `context` has gone.
void reveal(const std::vector<std::filesystem::path>& files,
            std::function<void()> notFound = {}, QObject* context = nullptr);

// The text that tells the user that no file manager was found.
LocalText noFileManagerText();

// Asks for the user's attention when the application is in the background.
void requestAttention();

} // namespace vellora::Desktop
