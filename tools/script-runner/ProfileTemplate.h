#pragma once
// A LibreOffice profile made once per user and copied into each instance's private profile: a
// fresh profile costs LibreOffice a restart on its first start. Made by a start that ends right
// after initialisation, so it holds no trace of any document. Kept in the user's cache folder
// ($XDG_CACHE_HOME/vellora-orvin, or ~/.cache/vellora-orvin), private to the user, made under a
// file lock.
#include <filesystem>

namespace vellora::ScriptRunner {

// Makes `profile` a copy of the template, making the template first when there is none, and
// turns link updates off in it. Without a template `profile` holds only those settings and
// LibreOffice makes the rest afresh. Throws when the settings cannot be written. While the template
// is made, a signal on `signals` (a signalfd) or the end of `owner` (a pidfd) stops it. Says
// whether the template was copied, the profile is to be made afresh, or it was stopped.
enum class ProfileCopy { copied, fresh, stopped };
ProfileCopy copyProfileTemplate(const std::filesystem::path& office,
                                const std::filesystem::path& profile, int signals, int owner);

} // namespace vellora::ScriptRunner
