// Focus from the keyboard as GTK and KDE give it: the ring only once a key has moved the focus,
// every focused control in sight, and a group of choices as one Tab stop.
#include "ViewsTestSupport.h"
#include "app/AppCommands.h"
#include "app/BottomBar.h"
#include "app/Drawing.h"
#include "app/FocusInView.h"
#include "app/FocusRing.h"
#include "app/FormatGrid.h"
#include "app/InspectorView.h"
#include "app/MainWindow.h"
#include "app/PresetRow.h"
#include "app/QueueList.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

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
    // Whether every scrolled area that holds the control shows it whole, with `room` around it.
    static bool inSight(const QWidget& control, int room = 0) {
        for (const QWidget* part = control.parentWidget(); part; part = part->parentWidget()) {
            const auto* area = qobject_cast<const QScrollArea*>(part);
            if (!area || !area->widget() || !area->widget()->isAncestorOf(&control)) {
                continue;
            }
            const QRect shown(QPoint(0, 0), area->viewport()->size());
            const QRect where(control.mapTo(area->viewport(), QPoint(0, 0)), control.size());
            if (!shown.contains(where.adjusted(-room, -room, room, room))) {
                return false;
            }
        }
        return true;
    }
    // Whether the focus shows: the ring stands whole around the control, or the control marks
    // its own focus.
    static bool focusShows(const MainWindow& window, QWidget& control) {
        if (FocusRing::shows(control)) {
            return true;
        }
        const QWidget* ring = drawnRing(window);
        return window.findChild<FocusRing*>()->target() == &control && ring &&
               (ring->mask().isEmpty() || ring->mask() == QRegion(ring->rect()));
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

// Tab and Shift+Tab, all the way round, in both languages: whatever takes the focus is scrolled
// into sight with its ring, and shows its focus.
TEST_F(FocusInSightTest, EveryTabStopIsInSight) {
    // A lossy preset: every toggle of the panel is a stop.
    model_.updateSettings([](ExportSettings& s) { s.preset = QualityPreset::balanced; });
    for (const bool arabic : {false, true}) {
        model_.setArabic(arabic);
        MainWindow window(model_);
        window.resize(980, 640); // the settings panel scrolls
        showActive(window);
        auto* inspector = window.findChild<InspectorView*>();
        ASSERT_GT(inspector->verticalScrollBar()->maximum(), 0);
        for (const Qt::KeyboardModifiers way :
             {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
            // From the far end of the panel, so that its first controls are out of sight.
            inspector->verticalScrollBar()->setValue(
                way ? 0 : inspector->verticalScrollBar()->maximum());
            window.findChild<BottomBar*>()->exportButton()->setFocus(Qt::OtherFocusReason);
            int inPanel = 0;
            for (int step = 0; step < 60; ++step) {
                press(window, way ? Qt::Key_Backtab : Qt::Key_Tab, way);
                QWidget* now = QApplication::focusWidget();
                ASSERT_NE(now, nullptr);
                inPanel += inspector->isAncestorOf(now) ? 1 : 0;
                const std::string where = std::to_string(arabic) + " " + std::to_string(step) +
                                          " " + now->metaObject()->className() + " " +
                                          now->objectName().toStdString();
                EXPECT_TRUE(inSight(*now, Drawing::focusOutset)) << where;
                EXPECT_TRUE(focusShows(window, *now)) << where;
            }
            EXPECT_GT(inPanel, 5);
        }
    }
    model_.setArabic(false);
}

// The first Tab or Shift+Tab onto a toggle that stands flush with an edge of the panel, its box
// in view and its ring not, brings the ring in too.
TEST_F(FocusInSightTest, AToggleAtTheEdgeComesInWithItsRing) {
    model_.updateSettings([](ExportSettings& s) { s.preset = QualityPreset::balanced; });
    struct Case {
        bool arabic;
        Qt::Key key;
        const char* from;
    };
    for (const Case& c :
         {Case{false, Qt::Key_Tab, "neverLarger"}, Case{false, Qt::Key_Backtab, "grayscale"},
          Case{true, Qt::Key_Tab, "neverLarger"}, Case{true, Qt::Key_Backtab, "grayscale"}}) {
        SCOPED_TRACE(std::to_string(c.arabic) + " " + c.from);
        model_.setArabic(c.arabic);
        MainWindow window(model_);
        window.resize(980, 640);
        showActive(window);
        auto* inspector = window.findChild<InspectorView*>();
        auto* heavy = child<QCheckBox>(window, QStringLiteral("heavyPagesToPicture"));
        auto* from = child<QWidget>(window, QString::fromLatin1(c.from));
        press(window, Qt::Key_Tab); // the keyboard is in use
        from->setFocus(Qt::TabFocusReason);
        settle();

        const int top = heavy->mapTo(inspector->widget(), QPoint(0, 0)).y();
        const int flush =
            c.key == Qt::Key_Tab ? top + heavy->height() - inspector->viewport()->height() : top;
        inspector->verticalScrollBar()->setValue(flush);
        settle();
        ASSERT_EQ(inspector->verticalScrollBar()->value(), flush);
        ASSERT_TRUE(inSight(*heavy));
        ASSERT_FALSE(inSight(*heavy, 1));
        ASSERT_TRUE(inSight(*from));

        press(window, c.key, c.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        ASSERT_EQ(QApplication::focusWidget(), heavy);
        EXPECT_TRUE(inSight(*heavy, Drawing::focusOutset));
        EXPECT_TRUE(focusShows(window, *heavy));
    }
    model_.setArabic(false);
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

// A run that starts or ends hands the focus of a control it disables or hides on, but the
// settings panel stays scrolled where the user left it, whether the run was started and stopped
// with the pointer or with the keyboard.
TEST_F(FocusInSightTest, ARunLeavesTheSettingsPanelWhereItWas) {
    enum class Way { pointer, keys, menuKeys };
    for (const bool arabic : {false, true}) {
        for (const Way way : {Way::pointer, Way::keys, Way::menuKeys}) {
            SCOPED_TRACE(std::to_string(arabic) + " " + std::to_string(int(way)));
            HeldConversions held;
            AppModel model(held.services());
            runQuietly(model);
            model.setArabic(arabic);
            model.add(makeFiles(folder_, {"a.pdf", "b.pdf"}));
            MainWindow window(model);
            AppCommands commands(model, window);
            window.resize(980, 640);
            showActive(window);
            auto* inspector = window.findChild<InspectorView*>();
            QScrollBar* bar = inspector->verticalScrollBar();
            BottomBar* bottom = window.findChild<BottomBar*>();
            // A button of the bar used the way of the case; the menu's keys go to the focus.
            const auto use = [&](QPushButton* button, Qt::Key menuKey) {
                switch (way) {
                case Way::pointer:
                    button->setFocus(Qt::MouseFocusReason);
                    QTest::mouseClick(button, Qt::LeftButton);
                    break;
                case Way::keys:
                    button->setFocus(Qt::TabFocusReason);
                    QTest::keyClick(button, Qt::Key_Space);
                    break;
                case Way::menuKeys:
                    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget()
                                                                : &window,
                                    menuKey, Qt::ControlModifier);
                    break;
                }
                settle();
            };
            if (way == Way::keys) {
                press(window, Qt::Key_Tab); // the keyboard is in use
            }
            // Part way down, with a control of the panel in sight that can hold the focus.
            auto* toggle = child<QCheckBox>(window, QStringLiteral("grayscale"));
            bar->setValue(toggle->mapTo(inspector->widget(), QPoint()).y() - 40);
            settle();
            const int where = bar->value();
            ASSERT_GT(where, 0);
            ASSERT_TRUE(inSight(*toggle));
            if (way == Way::menuKeys) {
                toggle->setFocus(Qt::MouseFocusReason);
            }

            use(bottom->exportButton(), Qt::Key_Return);
            ASSERT_TRUE(model.isRunning());
            EXPECT_EQ(bar->value(), where);
            use(bottom->stopButton(), Qt::Key_Period);
            held.release();
            ASSERT_TRUE(waitUntil([&] { return !model.isRunning(); }));
            settle();
            EXPECT_EQ(bar->value(), where);
        }
    }
}

// A control that is disabled or hidden hands its focus on to the next one; that one may stand
// out of sight in a scrolled area, which stays where it was. Tab onto it still brings it in.
TEST_F(FocusInSightTest, AFocusHandedOnMovesNoView) {
    for (const bool hide : {false, true}) {
        SCOPED_TRACE(hide);
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* button = new QPushButton(QStringLiteral("Go"), &window);
        QSizePolicy keepsItsPlace = button->sizePolicy();
        keepsItsPlace.setRetainSizeWhenHidden(true); // the area keeps its size
        button->setSizePolicy(keepsItsPlace);
        auto* area = new QScrollArea(&window);
        column->addWidget(button);
        column->addWidget(area);
        auto* content = new QWidget;
        auto* rows = new QVBoxLayout(content);
        std::vector<QCheckBox*> toggles;
        for (int i = 0; i < 30; ++i) {
            toggles.push_back(new QCheckBox(QString::number(i), content));
            rows->addWidget(toggles.back());
        }
        area->setWidget(content);
        area->setWidgetResizable(true);
        area->setFocusPolicy(Qt::NoFocus); // as the settings panel
        new FocusInView(window);
        window.resize(300, 300);
        showActive(window);
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        const int where = area->verticalScrollBar()->value();
        ASSERT_GT(where, 0);
        ASSERT_FALSE(inSight(*toggles.front()));

        button->setFocus(Qt::TabFocusReason);
        hide ? button->hide() : button->setEnabled(false);
        settle();
        ASSERT_EQ(QApplication::focusWidget(), toggles.front());
        EXPECT_EQ(area->verticalScrollBar()->value(), where);

        toggles.back()->setFocus(Qt::TabFocusReason);
        press(window, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), toggles.front());
        EXPECT_TRUE(inSight(*toggles.front(), Drawing::focusOutset));
    }
}

} // namespace
} // namespace vellora::test
