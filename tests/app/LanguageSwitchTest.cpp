#include "ViewsTestSupport.h"
#include "app/AppCommands.h"
#include "app/BottomBar.h"
#include "app/InspectorView.h"
#include "app/MainWindow.h"
#include "app/QueueList.h"

#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>

namespace vellora::test {
namespace {

class LanguageSwitchTest : public AppTest {
protected:
    void switchTo(bool arabic) {
        model_.setArabic(arabic);
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    TempDir folder_;
    AppModel model_{servicesConverting({})};
};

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
    model_.add(makeFiles(folder_, {"a.pdf", "b.pdf"}));
    MainWindow window(model_);
    window.show();
    QCoreApplication::processEvents();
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
    EXPECT_EQ(window.findChild<QToolButton*>("language")->text(), "EN");
    EXPECT_EQ(window.findChildren<QToolBar*>().size(), 1);

    switchTo(false);
    EXPECT_EQ(list->layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(bar->exportButton()->text(), "Export 2 Files");
    EXPECT_EQ(window.findChild<QToolButton*>("language")->text(), "ع");
}

} // namespace
} // namespace vellora::test
