/*
 * Checks what the queue's views show. That covers StatusView's content per status, QueueRow's
 * name, detail, button, context menu and mirrored geometry, the bottom bar in each state,
 * QueueListModel's row-level signals, hover and drop highlight in QueueList, and PresetRow's
 * layout. Many checks call static functions that compute a view's content straight from a
 * QueueItem, so no widget needs to be shown. Others test Bidi's wrapping of numbers, names, paths
 * and messages in Unicode isolates: U+2066 left to right, U+2067 right to left, U+2068 first
 * strong, U+2069 pop. LanguageGuard chooses the language for its scope, and expectations built
 * inside that scope use it.
 */
#include "ViewsTestSupport.h"
#include "app/Bidi.h"
#include "app/BottomBar.h"
#include "app/PresetRow.h"
#include "app/QueueList.h"
#include "app/QueueListModel.h"
#include "app/QueueRow.h"
#include "app/ReductionBadge.h"
#include "app/StatusView.h"
#include "model/FileSize.h"

#include "app/SystemStyle.h"

#include <QAction>
#include <QApplication>
#include <QScrollBar>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QImage>
#include <QPainter>
#include <QToolButton>

namespace vellora::test {
namespace {

using Status = QueueItem::Status;
using Shape = StatusView::Content::Shape;

class QueueViewsTest : public AppTest {
protected:
    // Queues the given names and returns the last entry, which is the only one when one name is
    // given.
    QueueItemRef queue(AppModel& model, const std::vector<std::string>& names) {
        model.add(makeFiles(folder_, names));
        return model.items().back();
    }
    TempDir folder_;
};

TEST_F(QueueViewsTest, StatusViewShowsEachStatus) {
    AppModel model(servicesConverting({}));
    QueueItemRef item = queue(model, {"a.pdf"});
    struct Case {
        Status status;
        Shape shape;
        std::string symbol;
        QString text;
    };
    // Each status comes with the shape, symbol name and text StatusView must give. A running
    // entry's text comes wrapped by Bidi::unit, and a done entry without a result draws nothing.
    const Case cases[] = {
        {Status::ready(), Shape::label, "", "Ready"},
        {Status::queued(), Shape::label, "clock", "Queued"},
        {Status::running("Rendering page 2…"), Shape::progress, "", Bidi::unit("Rendering page 2…")},
        {Status::failed("It broke."), Shape::failed, "exclamationmark.triangle.fill", "It broke."},
        {Status::skipped(), Shape::label, "forward", "Skipped"},
        {Status::done(), Shape::nothing, "", ""}, // no result: nothing
    };
    for (const Case& c : cases) {
        item->setStatus(c.status);
        const StatusView::Content content = StatusView::content(*item);
        EXPECT_EQ(content.shape, c.shape) << c.text.toStdString();
        EXPECT_EQ(content.symbol, c.symbol);
        EXPECT_EQ(content.text, c.text);
    }
    // A 500-character progress text is held to a width of 320, and a 1000-character failure to
    // 360.
    item->setStatus(Status::running(QString("x").repeated(500)));
    EXPECT_LE(StatusView::width(StatusView::content(*item)), 320);
    item->setStatus(Status::failed(QString("y ").repeated(500)));
    EXPECT_LE(StatusView::width(StatusView::content(*item)), 360);
}

TEST_F(QueueViewsTest, DoneShowsSizesDurationAndBadgeInBothLanguages) {
    AppModel model(servicesConverting({}));
    QueueItemRef item = queue(model, {"a.pdf"});
    // 2000 bytes in and 1300 out give a reduction of 1 − 1300/2000 = 0.35.
    item->setResult(resultFor(folder_ / "a.out.pdf", 2000, 1300));
    item->setDuration(2.25);
    item->setStatus(Status::done());
    const QString in = QString::fromStdString(FileSize::format(2000));
    const QString out = QString::fromStdString(FileSize::format(1300));
    StatusView::Content content = StatusView::content(*item);
    EXPECT_EQ(content.shape, Shape::done);
    EXPECT_EQ(content.sizes, in + " \u2192 " + out);
    ASSERT_TRUE(content.duration.has_value());
    EXPECT_EQ(*content.duration, QString::fromStdString(T("%.1f s", 2.25)));
    EXPECT_NEAR(content.reduction, 0.35, 1e-9);
    {
        // Arabic is chosen only inside these braces; the expectation uses U+2066 and U+2069 around
        // each size and U+2190 for the arrow.
        LanguageGuard arabic(true);
        // Each size stays one left-to-right unit; the arrow points the way Arabic reads.
        EXPECT_EQ(StatusView::content(*item).sizes,
                  "\u2066" + in + "\u2069 \u2190 \u2066" + out + "\u2069");
    }
    // Without a duration, the content carries no duration text.
    item->setDuration(std::nullopt);
    EXPECT_FALSE(StatusView::content(*item).duration.has_value());
}

// The texts as the rows, the bottom bar and the preset rows draw them, in both languages.
TEST_F(QueueViewsTest, QuantitiesKeepTheirOrderInArabicLines) {
    constexpr char16_t lri = u'\u2066', fsi = u'\u2068', pdi = u'\u2069';
    // kept wraps a text in a left-to-right isolate and its closing pop.
    auto kept = [&](const QString& text) { return QString(QChar(lri)) + text + QChar(pdi); };
    const QString mb26 = QString::fromStdString(FileSize::format(2'600'000));
    const QString kb710 = QString::fromStdString(FileSize::format(710'000));
    const QString kb1 = QString::fromStdString(FileSize::format(1000));

    AppModel model(servicesConverting({}));
    // Every made file is 1000 bytes, which gives the detail's size and the 3000 in the queue
    // summary.
    model.add(makeFiles(folder_, {"deck.pdf", "notes.pdf", "sheet.pdf"}));
    QueueItemRef item = model.items().front();
    ConversionResult result = resultFor(folder_ / "deck.out.pdf", 2'600'000, 710'000);
    result.notes = {LocalText::foreign("Pictures above 150 ppi resized")};
    item->setResult(result);
    item->setStatus(Status::done());
    AppModel::Totals totals;
    totals.count = 1;
    totals.input = 2'600'000;
    totals.output = 710'000;

    // what names the case in failure output. The Arabic expectation is a function, so it is built
    // only after Arabic is chosen.
    struct Case {
        const char* what;
        std::function<QString()> shown;
        QString english;
        std::function<QString()> arabic; // computed while Arabic is chosen
    };
    const Case cases[] = {
        {"row sizes", [&] { return StatusView::content(*item).sizes; },
         mb26 + " \u2192 " + kb710, [&] { return kept(mb26) + " \u2190 " + kept(kb710); }},
        {"row detail", [&] { return QueueRow::detail(*item); },
         "PDF · " + kb1 + " · " + QChar(fsi) + "Pictures above 150 ppi resized" + QChar(pdi),
         [&] {
             // In Arabic the size is kept, and the note stays inside its first-strong isolate with
             // its Latin run containing a number kept again within it.
             return QString::fromStdString(label(SourceKind::pdf)) + " · " + kept(kb1) + " · " +
                    QChar(fsi) + kept("Pictures above 150 ppi resized") + QChar(pdi);
         }},
        {"badge", [] { return ReductionBadge::shownText(0.35); }, "\u221235%",
         [&] { return kept("\u221235%"); }},
        {"queue summary", [&] { return BottomBar::queueSummary(model); },
         "3 files · " + QString::fromStdString(FileSize::format(3000)),
         [&] {
             return QString::fromStdString(filesPhrase(3)) + " · " +
                    kept(QString::fromStdString(FileSize::format(3000)));
         }},
        {"exported summary", [&] { return BottomBar::exportedSummary(totals); },
         "1 file exported: " + mb26 + " \u2192 " + kb710,
         [&] {
             // The Arabic lead of the exported summary is compared as written, followed by the
             // files phrase and the kept sizes.
             return "تم تصدير " + QString::fromStdString(filesPhrase(1)) + ": " + kept(mb26) +
                    " \u2190 " + kept(kb710);
         }},
        {"balanced preset", [] { return PresetRow(QualityPreset::balanced, false, {}).detail(); },
         "150 ppi · JPEG 75%", [&] { return kept("150 ppi") + " · " + kept("JPEG 75%"); }},
        {"high preset", [] { return PresetRow(QualityPreset::high, false, {}).detail(); },
         "Pictures above 300 ppi resized · never JPEG",
         [&] {
             // Only the 300 ppi run of the high preset's detail is kept apart.
             return QString::fromStdString(detail(QualityPreset::high))
                 .replace("300 ppi", kept("300 ppi"));
         }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.shown(), c.english) << c.what;
    }
    // From here to the end of the test Arabic is chosen, and each Arabic expectation is computed
    // under it.
    LanguageGuard arabic(true);
    for (const Case& c : cases) {
        EXPECT_EQ(c.shown(), c.arabic()) << c.what;
    }
}

TEST_F(QueueViewsTest, LatinRunsWithNumbersAreKeptWholeInArabic) {
    const QString lri(QChar(u'\u2066')), pdi(QChar(u'\u2069'));
    auto kept = [&](const QString& run) { return lri + run + pdi; };
    struct Case {
        QString text;
        QString english; // shown in the English window
        QString arabic;  // shown in the Arabic window
    };
    // In the English window, only texts holding Arabic letters get their numbered runs kept. A
    // wholly Latin text is kept apart only in the Arabic window, and a text without digits is left
    // unchanged in both.
    const Case cases[] = {
        // A text with Arabic letters keeps its runs in either window.
        {"PDF · أقل من 10 MB", "PDF · أقل من " + kept("10 MB"), "PDF · أقل من " + kept("10 MB")},
        {"دقة 2.5 MB.", "دقة " + kept("2.5 MB") + ".", "دقة " + kept("2.5 MB") + "."},
        {"150 ppi · JPEG 75%", "150 ppi · JPEG 75%", kept("150 ppi") + " · " + kept("JPEG 75%")},
        // The progress text that came out scrambled, and the page-range error.
        {"جارٍ ضغط الصور (150 ppi · JPEG 75%)…",
         "جارٍ ضغط الصور (" + kept("150 ppi") + " · " + kept("JPEG 75%") + ")…",
         "جارٍ ضغط الصور (" + kept("150 ppi") + " · " + kept("JPEG 75%") + ")…"},
        {"نطاق صفحات غير صالح “3-1, 5, 8-”. استخدم صيغة مثل 1-3, 5, 8-",
         "نطاق صفحات غير صالح “" + kept("3-1, 5, 8-") + "”. استخدم صيغة مثل " + kept("1-3, 5, 8-"),
         "نطاق صفحات غير صالح “" + kept("3-1, 5, 8-") + "”. استخدم صيغة مثل " + kept("1-3, 5, 8-")},
        {"النسبة −35% و+12%", "النسبة " + kept("−35%") + " و" + kept("+12%"),
         "النسبة " + kept("−35%") + " و" + kept("+12%")},
        {"Microsoft Word", "Microsoft Word", "Microsoft Word"}, // no number: nothing to keep apart
        {"بدون أرقام", "بدون أرقام", "بدون أرقام"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Bidi::quantitiesKept(c.text), c.english) << c.text.toStdString();
        // The guard ends with each pass, so the next pass's English check runs in English again.
        LanguageGuard guard(true);
        EXPECT_EQ(Bidi::quantitiesKept(c.text), c.arabic) << c.text.toStdString();
    }
}

// Names and paths of either script, of any length, with a line break: one piece on one line.
TEST_F(QueueViewsTest, NamesPathsAndMessagesStayInOnePiece) {
    const QString fsi(QChar(u'\u2068')), lri(QChar(u'\u2066')), rli(QChar(u'\u2067')),
        pdi(QChar(u'\u2069'));
    // Every expectation here must hold in both windows.
    for (bool arabic : {false, true}) {
        LanguageGuard guard(arabic);
        // A name is wrapped in a first-strong isolate. A line break is shown as U+21B5, another
        // control character as U+FFFD, and a 250-character name is not shortened.
        EXPECT_EQ(Bidi::name("تقرير 2026.pdf"), fsi + QString("تقرير 2026.pdf") + pdi);
        EXPECT_EQ(Bidi::name("two\nlines.pdf"), fsi + QString("two\u21b5lines.pdf") + pdi);
        EXPECT_EQ(Bidi::name("bell\a.pdf"), fsi + QString("bell\ufffd.pdf") + pdi);
        const QString longName = QString("n").repeated(246) + ".pdf";
        EXPECT_EQ(Bidi::name(longName), fsi + longName + pdi);
        // The path reads from its root; each folder keeps its own direction.
        EXPECT_EQ(Bidi::path("/home/ana/تقارير/Q3"),
                  lri + "/" + fsi + "home" + pdi + "/" + fsi + "ana" + pdi + "/" + fsi +
                      "تقارير" + pdi + "/" + fsi + "Q3" + pdi + pdi);
        // Even ~ gets both layers: the outer left-to-right isolate and its own first-strong one.
        EXPECT_EQ(Bidi::path("~"), lri + fsi + "~" + pdi + pdi);
        // A message keeps its own direction and shows on one line.
        EXPECT_EQ(Bidi::message("qpdf: bad\nfile"), fsi + QString("qpdf: bad file") + pdi);
        // Direction follows the first strong letter: Arabic first gives right to left, Latin first
        // gives left to right.
        EXPECT_TRUE(Bidi::rightToLeft("غير مثبّت “x”"));
        EXPECT_FALSE(Bidi::rightToLeft("PDF engine: غير"));
        // A line cut from a longer message: the cut isolate is closed, the stray end dropped.
        EXPECT_EQ(Bidi::messageLine(QString("a ") + lri + "150", true),
                  rli + "a " + lri + "150" + pdi + pdi);
        // With true, the cut line opens with a right-to-left isolate and gains one pop for the
        // open left-to-right isolate and one for its own. With false, the pop that has no opener
        // is dropped and the line is wrapped left to right.
        EXPECT_EQ(Bidi::messageLine(QString("ppi") + pdi + " b", false), lri + "ppi b" + pdi);
    }
}

// A part counts as whole when placeOf finds a place for it, zero or more, in the line laid out in
// the given direction.
bool showsWhole(const QString& line, const QString& part, Qt::LayoutDirection direction) {
    return placeOf(line, part, direction) >= 0;
}

// The failures that the issue found, laid out as the Arabic window lays them out.
TEST_F(QueueViewsTest, ArabicLinesDrawTheirUnitsWhole) {
    // With Arabic chosen, T() gives the Arabic progress and page-range texts with their Latin
    // arguments inserted.
    LanguageGuard arabic(true);
    const QString progress = QString::fromStdString(T("Compressing pictures (%@)…", "150 ppi · JPEG 75%"));
    const QString range = QString::fromStdString(
        T("Invalid page range “%@”. Use a form like 1-3, 5, 8-", "3-1, 5, 8-"));
    // Without the isolates the Arabic line reorders them: the test can tell.
    EXPECT_FALSE(showsWhole(range, "3-1, 5, 8-", Qt::RightToLeft));
    EXPECT_TRUE(showsWhole(Bidi::message(progress), "150 ppi", Qt::RightToLeft));
    EXPECT_TRUE(showsWhole(Bidi::message(progress), "JPEG 75%", Qt::RightToLeft));
    EXPECT_TRUE(showsWhole(Bidi::message(range), "3-1, 5, 8-", Qt::RightToLeft));
    EXPECT_TRUE(showsWhole(Bidi::message(range), "1-3, 5, 8-", Qt::RightToLeft));
    // The failed row's first line, as its column of 340 points draws it.
    const QStringList lines = StatusView::failedLines(range, 340);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(showsWhole(lines.front(), "3-1, 5, 8-", Qt::RightToLeft));
    const QString english = "qpdf: file 2 of 3 (page 5).";
    // A wholly Latin message keeps its order inside a right-to-left line.
    EXPECT_TRUE(showsWhole(Bidi::message(english), english, Qt::RightToLeft));
    for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        // In both directions an isolated path shows whole, with "/srv" at place 0 and "/Q3"
        // further along, so the path reads from its root.
        EXPECT_TRUE(showsWhole(Bidi::path("/srv/reports/Q3"), "/srv/reports/Q3", direction));
        // The root's slash stands at the left end, the last folder at the right.
        const QString mixed = Bidi::path("/srv/تقارير/Q3");
        EXPECT_EQ(placeOf(mixed, "/srv", direction), 0);
        EXPECT_GT(placeOf(mixed, "/Q3", direction), placeOf(mixed, "/srv", direction));
    }
    // The same path without isolates is not whole in a right-to-left line.
    EXPECT_FALSE(showsWhole("/srv/reports/Q3", "/srv/reports/Q3", Qt::RightToLeft));
}

TEST_F(QueueViewsTest, RowButtonAndDetailFollowTheEntry) {
    HeldConversions held;
    AppModel model(held.services());
    QueueItemRef item = queue(model, {"slides.pptx"});
    // The detail is the kind's label followed by the size, 1000 bytes for a made file.
    EXPECT_EQ(QueueRow::name(*item), Bidi::name("slides.pptx"));
    EXPECT_EQ(QueueRow::detail(*item), QString::fromStdString(label(SourceKind::powerpoint) + " · " +
                                                              FileSize::format(1000)));

    item->setStatus(Status::failed("no"));
    // A failed entry offers removal at opacity 0.6, or full opacity while hovered; with the second
    // argument true, the button is disabled.
    QueueRow::Button b = QueueRow::button(*item, false);
    EXPECT_EQ(b.symbol, "xmark.circle.fill");
    EXPECT_EQ(b.tooltip, "Remove from list");
    EXPECT_DOUBLE_EQ(b.opacity, 0.6);
    EXPECT_TRUE(b.enabled);
    EXPECT_FALSE(QueueRow::button(*item, true).enabled);
    item->setHovered(true);
    EXPECT_DOUBLE_EQ(QueueRow::button(*item, false).opacity, 1.0);
    item->setHovered(false);

    ConversionResult result = resultFor(folder_ / "slides.pdf");
    result.notes = {LocalText::foreign("first note"), LocalText::foreign("second note")};
    item->setResult(result);
    item->setStatus(Status::done());
    // A done entry with a result offers to reveal it, at full opacity even with the second
    // argument true.
    b = QueueRow::button(*item, true);
    EXPECT_EQ(b.symbol, "magnifyingglass.circle.fill");
    EXPECT_EQ(b.tooltip, "Show in Folder");
    EXPECT_TRUE(b.reveals);
    EXPECT_DOUBLE_EQ(b.opacity, 1.0);
    // Of the two notes, the detail shows only the first.
    EXPECT_TRUE(QueueRow::detail(*item).endsWith(" · " + Bidi::unit("first note")));

    // The remove button removes the entry; it does nothing during a run.
    item->setStatus(Status::skipped());
    // Pressing a skipped entry's button removes it.
    QueueRow::pressButton(model, *item);
    EXPECT_TRUE(model.items().empty());
}

TEST_F(QueueViewsTest, ContextMenuEntriesAndRemoveEnablement) {
    AppModel model(servicesConverting({}));
    QueueItemRef item = queue(model, {"a.pdf"});
    // Lists the menu's entries, with "|" for each separator, together with whether the action
    // named "remove" is enabled.
    auto actionsOf = [&] {
        auto menu = QueueRow::contextMenu(model, item, nullptr);
        QStringList texts;
        for (QAction* action : menu->actions()) {
            texts << (action->isSeparator() ? QString("|") : action->text());
        }
        return std::pair(texts, menu->findChild<QAction*>("remove")->isEnabled());
    };
    auto [plain, removable] = actionsOf();
    EXPECT_EQ(plain, QStringList({"Show Original in Folder", "|", "Remove"}));
    EXPECT_TRUE(removable);

    // A result adds the export entries. A running entry cannot be removed; once it is queued
    // again, it can.
    item->setResult(resultFor(folder_ / "a.out.pdf"));
    item->setStatus(Status::running("…"));
    auto [full, removableWhileRunning] = actionsOf();
    EXPECT_EQ(full, QStringList({"Show Original in Folder", "Show Export in Folder", "Open Export", "|", "Remove"}));
    EXPECT_FALSE(removableWhileRunning);
    item->setStatus(Status::queued());
    EXPECT_TRUE(actionsOf().second);
}

TEST_F(QueueViewsTest, ListModelFollowsTheQueueRowByRow) {
    AppModel model(servicesConverting({}));
    QueueListModel list(model);
    model.add(makeFiles(folder_, {"a.pdf", "b.pdf", "c.pdf", "d.pdf"}));
    ASSERT_EQ(list.rowCount(), 4);

    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
    // A status change emits dataChanged for its own row only, from row 2 to row 2.
    model.items()[2]->setStatus(Status::running("step"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 2);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 2);

    QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
    // Removing emits rowsRemoved and no reset, and later rows move up, so c.pdf is now row 1.
    model.remove(model.items()[1]->id());
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(reset.count(), 0);
    ASSERT_EQ(list.rowCount(), 3);
    EXPECT_EQ(list.index(1).data().toString(), "c.pdf");
    changed.clear();
    // The signal reports the entry's new row, 1, after the move.
    model.items()[1]->setStatus(Status::done());
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);

    model.removeAll();
    EXPECT_EQ(list.rowCount(), 0);
}

// The expected bottom bar for a queue of given statuses: the export title, whether the clear menu
// shows and whether export is enabled.
struct BarState {
    const char* name;
    std::vector<Status> statuses;
    bool running;
    QString title;
    bool clear;
    bool exportEnabled;
};

TEST_F(QueueViewsTest, BottomBarInEveryState) {
    // Export counts the entries not yet done, and failed and skipped ones count as pending. Three
    // done entries read "Again", and an empty queue reads "Export" with the button disabled.
    const BarState states[] = {
        {"empty", {}, false, "Export", false, false},
        {"three ready", {Status::ready(), Status::ready(), Status::ready()}, false, "Export 3 Files", true, true},
        {"all done", {Status::done(), Status::done(), Status::done()}, false, "Export 3 Files Again", true, true},
        {"one pending", {Status::done(), Status::done(), Status::failed("x")}, false, "Export 1 File", true, true},
        {"skipped pending", {Status::skipped(), Status::done()}, false, "Export 1 File", true, true},
    };
    for (const BarState& state : states) {
        AppModel model(servicesConverting({}));
        std::vector<std::string> names;
        for (std::size_t i = 0; i < state.statuses.size(); ++i) {
            names.push_back("f" + std::to_string(i) + ".pdf");
        }
        model.add(makeFiles(folder_, names));
        for (std::size_t i = 0; i < state.statuses.size(); ++i) {
            model.items()[i]->setStatus(state.statuses[i]);
        }
        BottomBar bar(model);
        // Lets the bar apply updates the model posted before the bar is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(bar.exportButton()->text(), state.title) << state.name;
        EXPECT_EQ(bar.exportButton()->isEnabled(), state.exportEnabled) << state.name;
        EXPECT_EQ(!bar.clearMenuButton()->isHidden(), state.clear) << state.name;
        EXPECT_TRUE(bar.stopButton()->isHidden()) << state.name;
        EXPECT_TRUE(bar.progressBar()->isHidden()) << state.name;
        EXPECT_FALSE(bar.separatorLine()->isHidden()) << state.name;
        // The summary is the files phrase followed by the total size, at 1000 bytes per made file.
        EXPECT_EQ(bar.summaryLabel()->text(),
                  QString::fromStdString(filesPhrase(std::int64_t(names.size())) + " · " +
                                         FileSize::format(std::int64_t(names.size()) * 1000)))
            << state.name;
    }
}

TEST_F(QueueViewsTest, BottomBarDuringARunAndItsTotals) {
    // The held conversion keeps the run going until release().
    HeldConversions held;
    AppModel model(held.services());
    model.add(makeFiles(folder_, {"only.pdf"}));
    BottomBar bar(model);
    model.start();
    ASSERT_TRUE(model.isRunning());
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.exportButton()->text(), "Exporting…");
    EXPECT_FALSE(bar.exportButton()->isEnabled());
    EXPECT_FALSE(bar.stopButton()->isHidden());
    EXPECT_TRUE(bar.clearMenuButton()->isHidden());
    EXPECT_FALSE(bar.progressBar()->isHidden());
    // The progress bar's maximum is the one file being exported.
    EXPECT_EQ(bar.progressBar()->maximum(), 1);
    EXPECT_TRUE(bar.exportedLabel()->isHidden());

    held.release();
    ASSERT_TRUE(waitUntil([&] { return !model.isRunning(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar.progressBar()->isHidden());
    EXPECT_FALSE(bar.exportedLabel()->isHidden());
    // The lead may be cut short; the sizes that carry the result stand on their own.
    EXPECT_EQ(bar.exportedLabel()->text() + " " + bar.exportedSizesLabel()->text(),
              QString::fromStdString(T("%@ exported: %@ → %@", filesPhrase(1), FileSize::format(100),
                                       FileSize::format(50))));
    // The expected sizes, 100 bytes in and 50 out, give a 50% badge written with the minus sign
    // U+2212.
    EXPECT_EQ(ReductionBadge::text(bar.badge()->reduction()), "\u221250%");
    EXPECT_EQ(bar.exportButton()->text(), "Export 1 File Again");

    // Removing the finished entry hides the exported line.
    model.removeFinished();
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar.exportedLabel()->isHidden());
}

TEST_F(QueueViewsTest, ExportTitleInArabicUsesTheFilesPhrase) {
    AppModel model(servicesConverting({}));
    model.setArabic(true);
    model.add(makeFiles(folder_, {"a.pdf", "b.pdf", "c.pdf"}));
    // With Arabic set on the model, the title is built by T() around the Arabic files phrase, not
    // from the English words.
    EXPECT_EQ(BottomBar::exportTitle(model), QString::fromStdString(T("Export %@", filesPhrase(3))));
    EXPECT_NE(BottomBar::exportTitle(model), "Export 3 Files");
}

TEST_F(QueueViewsTest, ListShowsTheHighlightAndHoverFollowsThePointer) {
    AppModel model(servicesConverting({}));
    model.add(makeFiles(folder_, {"a.pdf", "b.pdf"}));
    QueueList list(model, false);
    list.resize(600, 400);
    list.show();
    QWidget* overlay = nullptr;
    // The drop highlight is taken to be a child widget that lets mouse events through; if there
    // are several, the last one found wins.
    for (QObject* child : list.children()) {
        if (auto* w = qobject_cast<QWidget*>(child); w && w->testAttribute(Qt::WA_TransparentForMouseEvents)) {
            overlay = w;
        }
    }
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isHidden());
    // setTargeted shows the overlay, which then covers the whole list.
    list.setTargeted(true);
    EXPECT_FALSE(overlay->isHidden());
    EXPECT_EQ(overlay->geometry(), list.rect());

    const QRect second = list.visualRect(list.model()->index(1, 0));
    // A move over the second row marks only that entry hovered; a Leave event then clears it.
    QMouseEvent move(QEvent::MouseMove, second.center(), list.viewport()->mapToGlobal(second.center()),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list.viewport(), &move);
    EXPECT_FALSE(model.items()[0]->isHovered());
    EXPECT_TRUE(model.items()[1]->isHovered());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(list.viewport(), &leave);
    EXPECT_FALSE(model.items()[1]->isHovered());
}

} // namespace
} // namespace vellora::test

namespace vellora::test {
namespace {

TEST_F(QueueViewsTest, RowGeometryIsMirroredRightToLeft) {
    AppModel model(servicesConverting({}));
    QueueItemRef item = queue(model, {"a.pdf"});
    // A card 600 points wide, starting at (18, 4).
    const QRect card(18, 4, 600, QueueRow::height);
    const StatusView::Content status = StatusView::content(*item);
    const QueueRow::Geometry ltr = QueueRow::geometry(card, status, Qt::LeftToRight);
    const QueueRow::Geometry rtl = QueueRow::geometry(card, status, Qt::RightToLeft);
    // The icon is 40 by 40, 14 in from the left and 10 down. Left to right, the order is icon,
    // text, status, button, with the button ending 14 from the right.
    EXPECT_EQ(ltr.icon, QRect(card.left() + 14, card.top() + 10, 40, 40));
    EXPECT_LT(ltr.icon.left(), ltr.text.left());
    EXPECT_LT(ltr.text.right(), ltr.status.left());
    EXPECT_LT(ltr.status.right(), ltr.button.left());
    EXPECT_EQ(ltr.button.right(), card.right() - 14);
    // Mirroring keeps each width and turns the distance from the left edge into the distance from
    // the right edge. For example, the icon, 14 from the left in one direction, is 14 from the
    // right in the other.
    for (auto [a, b] : {std::pair(ltr.icon, rtl.icon), std::pair(ltr.text, rtl.text),
                        std::pair(ltr.status, rtl.status), std::pair(ltr.button, rtl.button)}) {
        EXPECT_EQ(a.width(), b.width());
        EXPECT_EQ(a.left() - card.left(), card.right() - b.right());
    }
}

} // namespace
} // namespace vellora::test

namespace vellora::test {
namespace {

TEST_F(QueueViewsTest, HoverFollowsThePointerWhenTheListScrolls) {
    AppModel model(servicesConverting({}));
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) {
        names.push_back("f" + std::to_string(i) + ".pdf");
    }
    model.add(makeFiles(folder_, names));
    QueueList list(model, false);
    list.resize(600, 300);
    list.show();
    QCoreApplication::processEvents();

    // The pointer rests on row 1.
    const QPoint pointer = list.visualRect(list.model()->index(1, 0)).center();
    QMouseEvent move(QEvent::MouseMove, pointer, list.viewport()->mapToGlobal(pointer),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list.viewport(), &move);
    ASSERT_TRUE(model.items()[1]->isHovered());

    // The wheel moves the rows under the resting pointer by two rows.
    const int row = list.visualRect(list.model()->index(1, 0)).height();
    // No mouse event follows the scroll, yet hover must move to row 3, now under the pointer, and
    // exactly one entry may be hovered.
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->value() + 2 * row);
    EXPECT_FALSE(model.items()[1]->isHovered());
    EXPECT_TRUE(model.items()[3]->isHovered());
    const auto hovered = std::count_if(model.items().begin(), model.items().end(),
                                       [](const QueueItemRef& e) { return e->isHovered(); });
    EXPECT_EQ(hovered, 1);
}

// The icon, then the title and detail beside it on the leading side; the checkmark trailing.
TEST_F(QueueViewsTest, PresetRowStandsOnTheLeadingSideInBothDirections) {
    for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        // The application sets its own direction with the language; the row must not mirror twice.
        QApplication::setLayoutDirection(direction);
        LanguageGuard arabic(direction == Qt::RightToLeft);
        PresetRow row(QualityPreset::balanced, true, {});
        row.setLayoutDirection(direction);
        row.resize(320, row.heightForWidth(320));
        const PresetRow::Geometry g = row.geometry(row.width());
        // The row is painted into an image, which is scanned in the band from the title's top to
        // the detail's bottom.
        const QImage picture = row.grab().toImage();
        // The columns where the title and detail leave ink.
        int first = picture.width(), last = -1;
        for (int x = 0; x < picture.width(); ++x) {
            for (int y = g.title.top(); y <= g.detail.bottom(); ++y) {
                // Ink is a pixel outside the tile and checkmark that is dark (gray below 160) and
                // mostly opaque (alpha above 100); first and last hold its outermost columns.
                if (!g.tile.contains(x, y) && !g.checkmark.contains(x, y) &&
                    qGray(picture.pixel(x, y)) < 160 && qAlpha(picture.pixel(x, y)) > 100) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
            }
        }
        ASSERT_GE(last, 0);
        const bool rtl = direction == Qt::RightToLeft;
        // The tile sits in the right half only right to left, and the checkmark in the other half.
        EXPECT_EQ(g.tile.left() > row.width() / 2, rtl);
        EXPECT_EQ(g.checkmark.left() > row.width() / 2, !rtl);
        // The text begins right beside the icon, 12 points away.
        if (rtl) {
            // Right to left, the text's last ink column must be within 4 of the point 12 left of
            // the tile; left to right, its first column within 4 of the point 12 right of it.
            EXPECT_NEAR(last, g.tile.left() - 12, 4);
        } else {
            EXPECT_NEAR(first, g.tile.right() + 12, 4);
        }
    }
    // Restores the application's direction for the tests that follow.
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST_F(QueueViewsTest, PresetDetailWrapsRatherThanBeingCut) {
    PresetRow row(QualityPreset::high, true, {});
    row.resize(260, row.heightForWidth(260));
    const PresetRow::Geometry g = row.geometry(row.width());
    // Measured with the 11-point interface font, the detail is wider than its rect on one line.
    // Wrapped, it fits the rect's height, and the rect ends inside the row.
    const QFontMetrics metrics(SystemStyle::interfaceFont(11));
    const QRect needed = metrics.boundingRect(QRect(0, 0, g.detail.width(), 1000),
                                              Qt::TextWordWrap, row.detail());
    EXPECT_GT(metrics.horizontalAdvance(row.detail()), g.detail.width()); // it would not fit
    EXPECT_LE(needed.height(), g.detail.height());
    EXPECT_LE(g.detail.bottom(), row.height());
}

} // namespace
} // namespace vellora::test
