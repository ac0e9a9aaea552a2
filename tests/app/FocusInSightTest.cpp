// Focus from the keyboard as GTK and KDE give it: the ring only once a key has moved the focus,
// every focused control in sight, and a group of choices as one Tab stop.
#include "ViewsTestSupport.h"
#include "app/BottomBar.h"
#include "app/FocusRing.h"
#include "app/FormatGrid.h"
#include "app/InspectorView.h"
#include "app/MainWindow.h"
#include "app/PresetRow.h"
#include "app/QueueList.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace vellora::test {
namespace {

class FocusInSightTest : public AppTest {
protected:
    static void press(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        pressKey(window, key, modifiers);
        settle();
    }
    static QWidget* drawnRing(const MainWindow& window) {
        auto* ring = window.findChild<QWidget*>(QStringLiteral("focusRing"));
        return ring && ring->isVisible() ? ring : nullptr;
    }
    // Whether every scrolled area that holds the control shows it whole.
    static bool inSight(const QWidget& control) {
        for (const QWidget* part = control.parentWidget(); part; part = part->parentWidget()) {
            const auto* area = qobject_cast<const QScrollArea*>(part);
            if (!area || !area->widget() || !area->widget()->isAncestorOf(&control)) {
                continue;
            }
            const QRect shown(QPoint(0, 0), area->viewport()->size());
            const QRect where(control.mapTo(area->viewport(), QPoint(0, 0)), control.size());
            if (!shown.contains(where)) {
                return false;
            }
        }
        return true;
    }

    TempDir folder_;
    AppModel model_{servicesConverting({})};
};

// No key pressed, a click, or a control that a click on Stop hid: no ring anywhere.
TEST_F(FocusInSightTest, TheRingWaitsForTheKeyboard) {
    HeldConversions held;
    AppModel model(held.services());
    runQuietly(model);
    model.add(makeFiles(folder_, {"a.pdf", "b.pdf"}));
    MainWindow window(model);
    showActive(window);
    auto* ring = window.findChild<FocusRing*>();
    auto* list = window.findChild<QueueList*>();
    ASSERT_TRUE(ring && list);
    // At start-up, whatever has the focus.
    EXPECT_EQ(ring->target(), nullptr);
    EXPECT_EQ(drawnRing(window), nullptr);
    list->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_FALSE(FocusRing::shows(*list));

    // Stop, clicked, hides itself at the end of the run and hands its focus on.
    model.start();
    settle();
    QPushButton* stop = window.findChild<BottomBar*>()->stopButton();
    ASSERT_TRUE(stop->isVisible());
    stop->setFocus(Qt::MouseFocusReason);
    QTest::mouseClick(stop, Qt::LeftButton);
    held.release();
    ASSERT_TRUE(waitUntil([&] { return !model.isRunning(); }));
    settle();
    EXPECT_NE(QApplication::focusWidget(), stop);
    EXPECT_EQ(ring->target(), nullptr);
    EXPECT_EQ(drawnRing(window), nullptr);

    // The language button, clicked, builds the window anew around the focus.
    auto* language = window.findChild<QToolButton*>(QStringLiteral("language"));
    QTest::mouseClick(language, Qt::LeftButton);
    settle();
    EXPECT_EQ(drawnRing(window), nullptr);
    model.setArabic(false);
    settle();

    // A key that moves the focus shows it, until the mouse is used again.
    press(window, Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(ring->target() == focused || FocusRing::shows(*focused));
    QTest::mouseClick(window.findChild<BottomBar*>()->exportButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(drawnRing(window), nullptr);
}

// Tab and Shift+Tab, all the way round: whatever takes the focus is scrolled into sight.
TEST_F(FocusInSightTest, EveryTabStopIsInSight) {
    MainWindow window(model_);
    window.resize(980, 640); // the settings panel scrolls
    showActive(window);
    auto* inspector = window.findChild<InspectorView*>();
    ASSERT_GT(inspector->verticalScrollBar()->maximum(), 0);
    for (const Qt::KeyboardModifiers way :
         {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
        // From the far end of the panel, so that its first controls are out of sight.
        inspector->verticalScrollBar()->setValue(way ? 0
                                                     : inspector->verticalScrollBar()->maximum());
        window.findChild<BottomBar*>()->exportButton()->setFocus(Qt::OtherFocusReason);
        int inPanel = 0;
        for (int step = 0; step < 60; ++step) {
            press(window, way ? Qt::Key_Backtab : Qt::Key_Tab, way);
            QWidget* now = QApplication::focusWidget();
            ASSERT_NE(now, nullptr);
            inPanel += inspector->isAncestorOf(now) ? 1 : 0;
            EXPECT_TRUE(inSight(*now)) << step << " " << now->metaObject()->className() << " "
                                       << now->objectName().toStdString();
        }
        EXPECT_GT(inPanel, 5);
    }
}

// Tabbing into the queue while its current row is scrolled away brings that row into sight.
TEST_F(FocusInSightTest, TheQueueShowsItsCurrentRowWhenItTakesTheFocus) {
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) {
        names.push_back("file" + std::to_string(i) + ".pdf");
    }
    model_.add(makeFiles(folder_, names));
    MainWindow window(model_);
    showActive(window);
    auto* list = window.findChild<QueueList*>();
    list->setCurrentIndex(list->model()->index(0, 0));
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    settle();
    ASSERT_FALSE(list->viewport()->rect().intersects(list->visualRect(list->currentIndex())));
    press(window, Qt::Key_Tab); // the keyboard is in use
    list->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(list->currentIndex())));
    EXPECT_TRUE(FocusRing::shows(*list));
}

// The format tiles and the preset rows are one Tab stop each, entered at the chosen item; the
// arrows move the choice, mirrored in Arabic.
TEST_F(FocusInSightTest, AGroupOfChoicesIsOneTabStop) {
    MainWindow window(model_);
    window.resize(1180, 1400);
    showActive(window);
    window.findChild<BottomBar*>()->exportButton()->setFocus(Qt::OtherFocusReason);
    int tiles = 0;
    int presets = 0;
    QWidget* first = nullptr;
    for (int step = 0; step < 60; ++step) {
        press(window, Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (now == first) {
            break;
        }
        first = first ? first : now;
        if (auto* tile = qobject_cast<FormatTile*>(now)) {
            ++tiles;
            EXPECT_TRUE(tile->isSelected());
        }
        if (auto* row = qobject_cast<PresetRow*>(now)) {
            ++presets;
            EXPECT_TRUE(row->isSelected());
        }
    }
    EXPECT_EQ(tiles, 1);
    EXPECT_EQ(presets, 1);

    auto* grid = window.findChild<FormatGrid*>();
    grid->tiles()[0]->setFocus(Qt::TabFocusReason);
    press(window, Qt::Key_Right);
    EXPECT_EQ(model_.settings().format, OutputFormat::png);
    EXPECT_EQ(QApplication::focusWidget(), grid->tiles()[1]);
    press(window, Qt::Key_Down);
    EXPECT_EQ(model_.settings().format, grid->tiles()[5]->format());
    press(window, Qt::Key_Home);
    EXPECT_EQ(model_.settings().format, OutputFormat::pdf);

    model_.updateSettings([](ExportSettings& s) { s.preset = QualityPreset::balanced; });
    settle();
    auto* balanced = window.findChild<PresetRow*>(QStringLiteral("balanced"));
    ASSERT_TRUE(balanced->isSelected());
    balanced->setFocus(Qt::TabFocusReason);
    press(window, Qt::Key_Down);
    EXPECT_EQ(model_.settings().preset, QualityPreset::screen);

    model_.setArabic(true);
    settle();
    grid = window.findChild<FormatGrid*>();
    grid->tiles()[1]->setFocus(Qt::TabFocusReason);
    press(window, Qt::Key_Left); // forward in a right-to-left row
    EXPECT_EQ(model_.settings().format, grid->tiles()[2]->format());
    model_.setArabic(false);
    settle();
}

} // namespace
} // namespace vellora::test
