// The window from the keyboard (focus ring, Tab, the queue's rows and their menus) and in Arabic
// (Qt's own texts, menu keys, what the narrowest window cuts), and the small truths of the rows.
#include "ViewsTestSupport.h"
#include "app/Bidi.h"
#include "app/BottomBar.h"
#include "app/ElidedLabel.h"
#include "app/FocusRing.h"
#include "app/FormatGrid.h"
#include "app/MainWindow.h"
#include "app/MenuKeys.h"
#include "app/QtTexts.h"
#include "app/QueueList.h"
#include "app/QueueListModel.h"
#include "app/QueueRow.h"
#include "app/ReductionBadge.h"
#include "app/StatusView.h"
#include "model/FileSize.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>

namespace vellora::test {
namespace {

using Status = QueueItem::Status;

class KeyboardAndLanguageTest : public AppTest {
protected:
    TempDir folder_;
    AppModel model_{servicesConverting({})};
};

TEST_F(KeyboardAndLanguageTest, TabShowsTheRingAndAClickDoesNot) {
    MainWindow window(model_);
    showActive(window);
    auto* ring = window.findChild<FocusRing*>();
    ASSERT_NE(ring, nullptr);
    pressKey(window, Qt::Key_Tab); // the keyboard is in use from here on
    settle();
    for (FormatTile* tile : window.findChild<FormatGrid*>()->tiles()) {
        tile->setFocus(Qt::TabFocusReason);
        settle();
        ASSERT_EQ(ring->target(), tile);
        auto* drawn = window.findChild<QWidget*>(QStringLiteral("focusRing"));
        ASSERT_NE(drawn, nullptr);
        // The ring stands around the tile, over its neighbours.
        EXPECT_TRUE(drawn->geometry().contains(QRect(tile->mapTo(&window, QPoint()), tile->size())));
        EXPECT_TRUE(drawn->isVisible());
    }
    auto* preset = window.findChild<QWidget*>(QStringLiteral("balanced"));
    preset->setFocus(Qt::BacktabFocusReason);
    settle();
    EXPECT_EQ(ring->target(), preset);
    // The ring takes no place in the window's layout: the splitter keeps its two panes.
    EXPECT_EQ(window.findChild<QSplitter*>()->count(), 2);
    preset->setFocus(Qt::MouseFocusReason);
    window.findChild<FormatGrid*>()->tiles().front()->setFocus(Qt::MouseFocusReason);
    settle();
    EXPECT_EQ(ring->target(), nullptr);
}

// Tab alone walks the window: it reaches the queue list, and never a control that is hidden.
TEST_F(KeyboardAndLanguageTest, TabReachesTheQueueAndNoHiddenControl) {
    model_.add(makeFiles(folder_, {"a.pdf", "b.pdf", "c.pdf"}));
    MainWindow window(model_);
    showActive(window);
    auto* list = window.findChild<QueueList*>();
    QWidget* first = QApplication::focusWidget();
    if (!first) {
        window.focusWidget() ? window.focusWidget()->setFocus(Qt::TabFocusReason)
                             : window.setFocus(Qt::TabFocusReason);
    }
    bool reachedList = false;
    QSet<QWidget*> seen;
    for (int step = 0; step < 200; ++step) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QWidget* at = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QCoreApplication::sendEvent(at, &tab);
        settle();
        QWidget* now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr);
        EXPECT_TRUE(now->isVisible()) << now->metaObject()->className() << " "
                                      << now->objectName().toStdString();
        reachedList = reachedList || now == list;
        if (seen.contains(now) && reachedList) {
            break;
        }
        seen.insert(now);
    }
    EXPECT_TRUE(reachedList);

    // The arrows move between the rows; the current row carries the ring.
    list->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_TRUE(list->currentIndex().isValid());
    EXPECT_EQ(list->currentIndex().row(), 0);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(list, &down);
    EXPECT_EQ(list->currentIndex().row(), 1);
}

// The Menu key and Shift+F10 open the current row's own menu.
TEST_F(KeyboardAndLanguageTest, TheRowMenuOpensFromTheKeyboard) {
    model_.add(makeFiles(folder_, {"a.pdf", "b.pdf"}));
    MainWindow window(model_);
    showActive(window);
    auto* list = window.findChild<QueueList*>();
    list->setFocus(Qt::TabFocusReason);
    list->setCurrentIndex(list->model()->index(1, 0));
    for (const QKeyCombination keys : {QKeyCombination(Qt::Key_Menu),
                                       QKeyCombination(Qt::ShiftModifier, Qt::Key_F10)}) {
        QStringList titles;
        QTimer::singleShot(0, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* action : menu->actions()) {
                    titles << action->text();
                }
                menu->close();
            }
        });
        QKeyEvent press(QEvent::KeyPress, keys.key(), keys.keyboardModifiers());
        QCoreApplication::sendEvent(list, &press);
        EXPECT_TRUE(press.isAccepted());
        EXPECT_TRUE(titles.contains(QString::fromStdString(T("Show Original in Folder"))))
            << titles.join('|').toStdString();
        EXPECT_TRUE(titles.contains(QString::fromStdString(T("Remove"))));
    }
}

TEST_F(KeyboardAndLanguageTest, QtsOwnTextsFollowTheLanguage) {
    QtTexts texts;
    const QString undo = QCoreApplication::translate("QLineEdit", "&Undo");
    EXPECT_EQ(undo, "&Undo");
    if (!texts.follow(true)) {
        GTEST_SKIP() << "Qt's Arabic translations (qt6-translations-l10n) are not installed";
    }
    EXPECT_NE(QCoreApplication::translate("QLineEdit", "&Undo"), "&Undo");
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), "Look in:");
    texts.follow(false);
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Undo"), "&Undo");
}

TEST_F(KeyboardAndLanguageTest, MenuKeysReadLeftToRightInArabic) {
    MenuKeys keys;
    for (bool arabic : {false, true}) {
        LanguageGuard guard(arabic);
        QMenu menu;
        QAction* stop = menu.addAction(QStringLiteral("Stop"));
        stop->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
        menu.addAction(QStringLiteral("Plain"));
        menu.ensurePolished();
        const QString shortcut = stop->shortcut().toString(QKeySequence::NativeText);
        if (arabic) {
            EXPECT_EQ(stop->text(), "Stop\t" + QString(QChar(u'\u2066')) + shortcut +
                                        QChar(u'\u2069'));
        } else {
            EXPECT_EQ(stop->text(), "Stop");
        }
        EXPECT_EQ(menu.actions()[1]->text(), "Plain");
    }
}

// At the smallest window the exported total keeps its sizes whole and cuts its lead with "…".
TEST_F(KeyboardAndLanguageTest, TheNarrowestWindowCutsWithASign) {
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        names.push_back("a rather long file name number " + std::to_string(i) + ".pdf");
    }
    model_.add(makeFiles(folder_, names, 2'600'000));
    for (const QueueItemRef& item : model_.items()) {
        item->setResult(resultFor(folder_ / "out.pdf", 2'600'000, 1'300'000));
        item->setStatus(Status::done());
    }
    for (bool arabic : {false, true}) {
        model_.setArabic(arabic);
        MainWindow window(model_);
        window.resize(980, 640);
        showActive(window);
        auto* bar = window.findChild<BottomBar*>();
        QLabel* sizes = bar->exportedSizesLabel();
        EXPECT_GE(sizes->width(), sizes->sizeHint().width()) << arabic;
        EXPECT_TRUE(bar->rect().contains(sizes->geometry())) << arabic;
        EXPECT_TRUE(bar->rect().contains(bar->badge()->geometry())) << arabic;
        EXPECT_TRUE(bar->rect().contains(bar->exportButton()->geometry())) << arabic;
        auto* lead = static_cast<ElidedLabel*>(bar->exportedLabel());
        const QString shown = lead->shownText(lead->contentsRect().width());
        if (lead->width() < lead->sizeHint().width()) {
            EXPECT_TRUE(shown.contains(QChar(u'\u2026'))) << shown.toStdString();
        }
        // "If a file exists" stands on one line beside its picker.
        QComboBox* policy = window.findChild<QComboBox*>(QStringLiteral("existingFilePolicy"));
        auto* title = policy->parentWidget()->findChild<QLabel*>(QStringLiteral("title"));
        EXPECT_LT(title->height(), 2 * title->fontMetrics().height()) << arabic;
    }
}

// Labels of the Arabic window, drawn as the window draws them: their units stay whole.
TEST_F(KeyboardAndLanguageTest, ArabicLabelsDrawTheirUnitsWhole) {
    model_.setArabic(true);
    model_.add(makeFiles(folder_, {"a.pdf"}, 2'600'000));
    model_.items().front()->setResult(resultFor(folder_ / "a.out.pdf", 2'600'000, 710'000));
    model_.items().front()->setStatus(Status::done());
    model_.updateSettings([](ExportSettings& s) {
        s.preset = QualityPreset::custom;
        s.customPPI = 150;
        s.customQuality = 0.75;
    });
    MainWindow window(model_);
    showActive(window);
    auto picture = [](QWidget* label) {
        label->setFont(crispFont());
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        palette.setColor(QPalette::Window, Qt::white);
        label->setPalette(palette);
        label->setAutoFillBackground(true);
        label->resize(label->sizeHint() + QSize(20, 4));
        return label->grab().toImage();
    };
    QLabel* example = nullptr;
    for (QLabel* footer : window.findChildren<QLabel*>(QStringLiteral("footer"))) {
        if (footer->text().contains(QStringLiteral("1-3"))) {
            example = footer;
        }
    }
    ASSERT_NE(example, nullptr);
    example->setWordWrap(false); // one line, so that the search sees it whole
    EXPECT_GE(placeIn(picture(example), "1-3, 5, 8-"), 0);
    // The subtitle reads from "PDF" at its right.
    auto* subtitle = window.findChild<QLabel*>(QStringLiteral("subtitle"));
    const QImage top = picture(subtitle);
    // (Words are looked for one by one: the width of a blank may differ by a pixel.)
    EXPECT_GE(placeIn(top, "JPEG"), 0);
    EXPECT_GT(placeIn(top, "PDF"), placeIn(top, "ppi"));
    EXPECT_GT(placeIn(top, "ppi"), placeIn(top, "150"));
    EXPECT_GT(placeIn(top, "150"), placeIn(top, "75%"));
    EXPECT_GT(placeIn(top, "75%"), placeIn(top, "JPEG"));
    // The exported sizes read from the source's size at the right to the export's at the left.
    const QImage sizes = picture(window.findChild<BottomBar*>()->exportedSizesLabel());
    const QString in = QString::fromStdString(FileSize::format(2'600'000));
    const QString out = QString::fromStdString(FileSize::format(710'000));
    EXPECT_GE(placeIn(sizes, out), 0);
    EXPECT_GT(placeIn(sizes, in), placeIn(sizes, out));
}

// During a run the form is disabled, and the folder's path is drawn like the other fields then.
TEST_F(KeyboardAndLanguageTest, ADisabledFolderPathLooksDisabled) {
    HeldConversions held;
    AppModel model(held.services());
    model.updateSettings([&](ExportSettings& s) {
        s.saveNextToOriginal = false;
        s.outputFolderPath = folder_.path().string();
    });
    model.add(makeFiles(folder_, {"a.pdf"}));
    MainWindow window(model);
    showActive(window);
    auto* path = window.findChild<QLabel*>(QStringLiteral("folderText"));
    ASSERT_NE(path, nullptr);
    model.start();
    settle();
    ASSERT_FALSE(path->isEnabled());
    EXPECT_NE(path->palette().color(QPalette::Disabled, QPalette::WindowText),
              path->palette().color(QPalette::Active, QPalette::WindowText));
    EXPECT_EQ(path->palette().color(QPalette::Disabled, QPalette::WindowText),
              window.findChild<QLabel*>(QStringLiteral("title"))
                  ->palette()
                  .color(QPalette::Disabled, QPalette::WindowText));
    held.release();
    ASSERT_TRUE(waitUntil([&] { return !model.isRunning(); }));
}

TEST_F(KeyboardAndLanguageTest, AGrowthFromNothingHasNoBadge) {
    model_.add(makeFiles(folder_, {"empty.txt"}, 0));
    QueueItemRef item = model_.items().front();
    item->setResult(resultFor(folder_ / "empty.pdf", 0, 900));
    item->setStatus(Status::done());
    const StatusView::Content content = StatusView::content(*item);
    EXPECT_FALSE(content.badge);
    EXPECT_TRUE(ReductionBadge::shows(0, 0)); // nothing to nothing stays the same: ±0%
    EXPECT_TRUE(ReductionBadge::shows(100, 900));
    BottomBar bar(model_);
    settle();
    EXPECT_TRUE(bar.badge()->isHidden());
    EXPECT_FALSE(bar.exportedSizesLabel()->isHidden());
}

// Without a file manager (the offscreen platform opens nothing), revealing says so.
TEST_F(KeyboardAndLanguageTest, RevealWithoutAFileManagerTellsTheUser) {
    model_.add(makeFiles(folder_, {"a.pdf"}));
    QueueItemRef item = model_.items().front();
    item->setResult(resultFor(folder_ / "a.out.pdf"));
    item->setStatus(Status::done());
    ASSERT_FALSE(model_.notice());
    QueueRow::pressButton(model_, *item);
    ASSERT_TRUE(waitUntil([&] { return model_.notice().has_value(); }, std::chrono::seconds(10)));
    EXPECT_EQ(*model_.notice(),
              QString::fromStdString(T("No file manager was found to show the files.")));
}

} // namespace
} // namespace vellora::test
