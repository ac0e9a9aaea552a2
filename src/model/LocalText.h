#pragma once
// Texts kept for showing later, and the language that texts are made in on one thread.
#include <string>

namespace vellora {

namespace Lang {
// Whether texts made on this thread now come in Arabic: the language of an enclosing `Scope`,
// else the process-wide one.
bool arabicHere();

// Within its life, the texts made on this thread come in the given language.
class Scope {
public:
    explicit Scope(bool arabic);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    int previous_;
};
} // namespace Lang

// A text shown to the user later, perhaps after a language switch: one of ours, made in both
// interface languages so that it can be shown in whichever is current; or one of another
// program's or of the system's, the same in both and of unknown language.
class LocalText {
public:
    LocalText() = default;

    // Ours: `make` is called once in English and once in Arabic, on this thread.
    template <class Make> static LocalText of(const Make& make) {
        LocalText text;
        {
            const Lang::Scope english(false);
            text.english_ = make();
        }
        {
            const Lang::Scope arabic(true);
            text.arabic_ = make();
        }
        return text;
    }
    static LocalText foreign(std::string text);

    // In the language current now.
    const std::string& text() const;
    operator const std::string&() const { return text(); }
    // Written by this system, in the interface language; false for another program's words.
    bool ours() const { return ours_; }
    bool empty() const { return english_.empty() && arabic_.empty(); }

    friend bool operator==(const LocalText&, const LocalText&) = default;

private:
    std::string english_;
    std::string arabic_;
    bool ours_ = true;
};

} // namespace vellora
