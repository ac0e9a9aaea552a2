/*
 * Chooses each text's language per thread. A Scope sets a thread-local choice that nests by
 * restoring the previous one, and the process-wide flag applies when no Scope is active. LocalText
 * keeps both renderings and picks one when read.
 */
#include "model/LocalText.h"

#include "model/Texts.h"

namespace vellora {

namespace Lang {
namespace {
// -1: no scope on this thread; 0 English; 1 Arabic.
thread_local int scoped = -1;
} // namespace

bool arabicHere() {
    return scoped >= 0 ? scoped == 1 : arabic.load(std::memory_order_relaxed);
}

Scope::Scope(bool arabic) : previous_(scoped) {
    scoped = arabic ? 1 : 0;
}

Scope::~Scope() {
    scoped = previous_;
}
} // namespace Lang

LocalText LocalText::foreign(std::string text) {
    LocalText shown;
    shown.english_ = text;
    // A foreign text is the same in both languages, so it is copied into English and moved into
    // Arabic.
    shown.arabic_ = std::move(text);
    shown.ours_ = false;
    return shown;
}

const std::string& LocalText::text() const {
    return Lang::arabicHere() ? arabic_ : english_;
}

} // namespace vellora
