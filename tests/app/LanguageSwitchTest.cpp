/*
 * Checks that switching the interface between English and Arabic updates the main window and the
 * queue in place, without stale or duplicated pieces. The fixture's switchTo sets the model's
 * language and then drains posted events, so widgets the switch replaces are gone before anything
 * is counted. FollowingRun supplies a converter whose outcome depends on the file's stem. One of
 * its conversions blocks until release() is called, so a run is still going while the language
 * changes. The direction tests read the first character of a formatted message to see which
 * Unicode isolate or mark Bidi put in front of it.
 */
#include "ViewsTestSupport.h"
#include "app/AppCommands.h"
#include "app/Banner.h"
#include "app/Bidi.h"
#include "app/BottomBar.h"
#include "app/Desktop.h"
#include "app/InspectorView.h"
#include "app/MainWindow.h"
#include "app/QueueList.h"
#include "app/QueueRow.h"
#include "app/StatusView.h"
#include "model/ConversionError.h"
#include "pipeline/AutomationError.h"

#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <future>

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

class LanguageSwitchTest : public AppTest {
protected:
    void switchTo(bool arabic) { switchTo(arabic, model_); }
    // Each round first destroys objects queued with deleteLater, then runs other posted events.
    // Work those events post in turn gets a later round, so the widgets rebuilt by the switch have
    // settled before a test looks at them.
    void switchTo(bool arabic, AppModel& model) {
        model.setArabic(arabic);
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    TempDir folder_;
    AppModel model_{servicesConverting({})};
};

// One switch each way comes first, so menus made only on the first switch are already in the
// baseline. Six more switches must leave the count unchanged, which fails if old menus stay beside
// the new ones.
TEST_F(LanguageSwitchTest, MenusAreNotLeftBehind) {
    MainWindow window(model_);
    AppCommands commands(model_, window);
    window.show();
    switchTo(true);
    switchTo(false);
    const auto menus = window.findChildren<QMenu*>().size();
    for (int i = 0; i < 6; ++i) {
        switchTo(i % 2 == 0);
    }
    EXPECT_EQ(window.findChildren<QMenu*>().size(), menus);
    EXPECT_EQ(window.menuBar()->actions().size(), 2);
}

TEST_F(LanguageSwitchTest, QueueBarAndInspectorTakeTheNewLanguageInPlace) {
    // Files are queued before the window is built, so the export title already counts two files.
    model_.add(makeFiles(folder_, {"a.pdf", "b.pdf"}));
    MainWindow window(model_);
    window.show();
    QCoreApplication::processEvents();
    // A QPointer turns null if its widget is destroyed, so comparing it with a fresh findChild
    // shows that the same object survived the switch.
    const QPointer<QueueList> list = window.findChild<QueueList*>();
    const QPointer<BottomBar> bar = window.findChild<BottomBar*>();
    const QPointer<InspectorView> inspector = window.findChild<InspectorView*>();
    ASSERT_TRUE(list && bar && inspector);

    switchTo(true);
    EXPECT_EQ(window.findChild<QueueList*>(), list.data());
    EXPECT_EQ(window.findChild<BottomBar*>(), bar.data());
    EXPECT_EQ(window.findChild<InspectorView*>(), inspector.data());
    EXPECT_EQ(list->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(bar->exportButton()->text(), QString::fromStdString(T("Export %@", filesPhrase(2))));
    EXPECT_EQ(bar->clearMenuButton()->text(), QString::fromStdString(T("Clear")));
    EXPECT_EQ(bar->clearMenuButton()->menu()->actions().front()->text(),
              QString::fromStdString(T("Remove Finished")));
    // The language button shows the label of the language one would switch to: "EN" while Arabic
    // is chosen, the Arabic letter while English is.
    EXPECT_EQ(window.findChild<QToolButton*>("language")->text(), "EN");
    EXPECT_EQ(window.findChildren<QToolBar*>().size(), 1);

    switchTo(false);
    EXPECT_EQ(list->layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(bar->exportButton()->text(), "Export 2 Files");
    EXPECT_EQ(window.findChild<QToolButton*>("language")->text(), "ع");
}

// Conversions that each end their own way: one fails, one is done with a note, one stays under
// way with its progress text, one fails in the words of another program.
class FollowingRun {
public:
    // The converter chooses by stem. broken throws the unreadable-PDF error, and office and other
    // throw script failures carrying the named program's message. working reports progress and
    // then waits for release(). Every other name gets a result at the source path with the
    // extension .out.pdf, plus one note.
    AppServices services() {
        return servicesConverting(
            [this](const fs::path& url, const AppServices::Progress& progress) -> ConversionResult {
                const std::string name = url.stem().string();
                if (name == "broken") {
                    throw ConversionError::unreadablePDF();
                }
                if (name == "office") {
                    throw AutomationError(AutomationError::Kind::scriptFailed,
                                          "LibreOffice Impress", "The file could not be opened.");
                }
                if (name == "other") {
                    throw AutomationError(AutomationError::Kind::scriptFailed,
                                          "LibreOffice Impress", "General input/output error.");
                }
                if (name == "working") {
                    // The progress text is given as a function, not a string; the test later
                    // expects it in whichever language is chosen when it is read.
                    progress(LocalText::of([] { return T("Typesetting text…"); }));
                    // Blocks until release() sets the promise, which keeps working.txt in progress
                    // through all the switches.
                    released_.wait();
                }
                ConversionResult result = resultFor(fs::path(url).replace_extension(".out.pdf"));
                result.notes = {LocalText::of([] {
                    return T("Grayscale is rendered by Ghostscript, which re-encodes the content.");
                })};
                return result;
            });
    }
    void release() { release_.set_value(); }

private:
    std::promise<void> release_;
    // Built after release_ because members are initialized in declaration order; the shared_future
    // lets any number of waiting conversions share the one state.
    std::shared_future<void> released_ = release_.get_future().share();
};

// Searches the queue linearly by file name; a name that is not queued throws std::runtime_error
// carrying that name.
const QueueItem& entry(const AppModel& model, const std::string& name) {
    for (const QueueItemRef& item : model.items()) {
        if (item->url().filename() == name) {
            return *item;
        }
    }
    throw std::runtime_error(name);
}

// After a switch during a run, every row and the banner show the new language, not a patchwork.
TEST_F(LanguageSwitchTest, RowsAndBannersFollowASwitchDuringARun) {
    FollowingRun conversions;
    AppModel model(conversions.services());
    runQuietly(model);
    // The unsupported file raises the notice, in English.
    model.add(makeFiles(folder_, {"broken.pdf", "done.pdf", "working.txt", "odd.xyz"}));
    MainWindow window(model);
    window.show();
    model.start();
    // Waits until working.txt shows its progress text, done.pdf is done and broken.pdf has failed.
    ASSERT_TRUE(waitUntil([&] {
        return entry(model, "working.txt").status().text() ==
                   QString::fromStdString(T("Typesetting text…")) &&
               entry(model, "done.pdf").status().is(QueueItem::Status::Case::done) &&
               entry(model, "broken.pdf").status().is(QueueItem::Status::Case::failed);
    }));
    // Arabic, English, Arabic: each expectation is built afresh under the current language, so a
    // text left in the earlier language fails.
    for (const bool arabic : {true, false, true}) {
        switchTo(arabic, model);
        EXPECT_EQ(StatusView::content(entry(model, "broken.pdf")).text.toStdString(),
                  ConversionError::unreadablePDF().message());
        EXPECT_EQ(entry(model, "working.txt").status().text().toStdString(),
                  T("Typesetting text…"));
        EXPECT_TRUE(StatusView::content(entry(model, "working.txt"))
                        .text.contains(QString::fromStdString(T("Typesetting text…"))));
        EXPECT_TRUE(
            QueueRow::detail(entry(model, "done.pdf"))
                .contains(QString::fromStdString(
                    T("Grayscale is rendered by Ghostscript, which re-encodes the content."))));
        // Only odd.xyz is unsupported, so the notice speaks of one file.
        const std::string notice = T("%@ unsupported were skipped.", filesPhrase(1));
        ASSERT_TRUE(model.notice());
        EXPECT_EQ(model.notice()->toStdString(), notice);
        auto* banner = window.findChild<Banner*>(QStringLiteral("noticeBanner"));
        ASSERT_NE(banner, nullptr);
        EXPECT_EQ(banner->text().toStdString(), notice);
    }
    // The text that tells of a missing file manager is kept the same way.
    model.setNotice(Desktop::noFileManagerText());
    switchTo(false, model);
    // The notice was set while Arabic was chosen and must now read in English.
    EXPECT_EQ(model.notice()->toStdString(), "No file manager was found to show the files.");
    // Lets working.txt's conversion return so the run can end; the final wait checks that it does.
    conversions.release();
    ASSERT_TRUE(waitUntil([&] { return !model.isRunning(); }));
}

// Our own messages read in the interface's direction, whatever letter they begin with; another
// program's words read by their first strong letter.
TEST_F(LanguageSwitchTest, OurMessagesTakeTheWindowsDirection) {
    FollowingRun conversions;
    AppModel model(conversions.services());
    runQuietly(model);
    model.add(makeFiles(folder_, {"office.pptx", "other.pptx"}));
    model.start();
    ASSERT_TRUE(waitUntil([&] { return !model.isRunning(); }));
    switchTo(true, model);
    const StatusView::Content ours = StatusView::content(entry(model, "office.pptx"));
    ASSERT_EQ(ours.shape, StatusView::Content::Shape::failed);
    // "LibreOffice Impress: تعذّر فتح الملف." begins with Latin letters.
    EXPECT_TRUE(ours.text.startsWith(QStringLiteral("LibreOffice Impress: ")));
    // The office message is translated, so it takes the window's right-to-left direction even
    // though its first letters are Latin.
    EXPECT_TRUE(ours.rightToLeft);
    // The text is split for a column 340 points wide; the first line must open with a
    // right-to-left isolate.
    const QStringList lines = StatusView::failedLines(ours.text, ours.rightToLeft, 340);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.front().front(), QChar(Bidi::rightToLeftIsolate));
    EXPECT_EQ(Bidi::labelMessage(entry(model, "office.pptx").status().message()).front(),
              QChar(u'\u200f'));

    // The other.pptx message is expected to stay in the program's own words. Its direction
    // therefore comes from its first strong letter, which is Latin, and its lines open with a
    // left-to-right isolate.
    const StatusView::Content theirs = StatusView::content(entry(model, "other.pptx"));
    EXPECT_FALSE(theirs.rightToLeft);
    EXPECT_EQ(StatusView::failedLines(theirs.text, theirs.rightToLeft, 340).front().front(),
              QChar(Bidi::leftToRightIsolate));

    // A progress text of ours in the Arabic window is set apart right to left.
    const LocalText progress =
        LocalText::of([] { return T("Exporting with %@…", "LibreOffice Impress"); });
    // Bidi::message reads the language when it is called: the same progress text opens right to
    // left in the Arabic window and left to right after the switch back.
    EXPECT_EQ(Bidi::message(progress).front(), QChar(Bidi::rightToLeftIsolate));
    switchTo(false, model);
    EXPECT_EQ(Bidi::message(progress).front(), QChar(Bidi::leftToRightIsolate));
}

} // namespace
} // namespace vellora::test
