#pragma once
// A LibreOffice profile made once per user and copied into each instance's private profile: a
// fresh profile costs LibreOffice a restart on its first start. Made by a start that ends right
// after initialisation, so it holds no trace of any document. Kept in the user's cache folder
// ($XDG_CACHE_HOME/vellora-orvin, or ~/.cache/vellora-orvin), private to the user, made under a
// file lock.
#include <filesystem>

namespace vellora::ScriptRunner {

// Makes `profile` a copy of the template, making the template first when there is none. Without
// a template `profile` is left absent and LibreOffice makes it afresh. While the template is
// made, a signal on `signals` (a signalfd) or the end of `owner` (a pidfd) stops it: false then.
bool copyProfileTemplate(const std::filesystem::path& office, const std::filesystem::path& profile,
                         int signals, int owner);

} // namespace vellora::ScriptRunner
