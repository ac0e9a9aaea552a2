/*
 * Builds the main window and keeps it in step with the model. A toolbar sits above a splitter that
 * holds the inspector and a content column: banners, a stack that shows either the drop zone or
 * the queue, and a bottom bar. Model signals drive every later change. A language change rebuilds
 * the toolbar, drop zone and banners on a deferred turn of the event loop. Notices and automation
 * problems rebuild the banners, item changes flip the stack, and settings changes rewrite the
 * subtitle. build() runs before the signals are connected, because the handlers use the widgets it
 * creates.
 */
#include "app/MainWindow.h"

#include "app/AppModel.h"
#include "app/Banner.h"
#include "app/Bidi.h"
#include "app/BottomBar.h"
#include "app/ContentColumn.h"
#include "app/DropZone.h"
#include "app/FocusInView.h"
#include "app/FocusRing.h"
#include "app/InspectorView.h"
#include "app/QueueList.h"
#include "app/SettingsTexts.h"
#include "app/SymbolIcon.h"
#include "app/SystemStyle.h"
#include "app/Theme.h"
#include "model/Texts.h"

#include <QLabel>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace vellora {

using namespace SystemStyle;

namespace {

QToolButton* toolButton(const QString& text, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setFont(interfaceFont(13));
    return button;
}

} // namespace

MainWindow::MainWindow(AppModel& model, QWidget* parent) : QMainWindow(parent), model_(model) {
    setWindowTitle(QStringLiteral("Vellora Orvin"));
    setMinimumSize(980, 640);
    resize(1180, 760);
    // The window background, selection highlight and link colours are set here on the window's
    // palette, which its child widgets take unless they set their own.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, windowBackground());
    colours.setColor(QPalette::Highlight, Theme::accent());
    colours.setColor(QPalette::Link, Theme::accent());
    setPalette(colours);
    build();
    focusRing_ = new FocusRing(*this);
    new FocusInView(*this);
    connect(&model_, &AppModel::arabicChanged, this, &MainWindow::switchLanguage);
    connect(&model_, &AppModel::automationProblemChanged, this, &MainWindow::showBanners);
    connect(&model_, &AppModel::noticeChanged, this, &MainWindow::showBanners);
    connect(&model_, &AppModel::itemsChanged, this, &MainWindow::showMiddle);
    connect(&model_, &AppModel::settingsChanged, this, &MainWindow::showSubtitle);
    // Both pages of the stack receive the drop highlight, so whichever page is current shows it.
    connect(&model_, &AppModel::dropTargetedChanged, this, [this] {
        dropZone_->setTargeted(model_.dropTargeted());
        queueList_->setTargeted(model_.dropTargeted());
    });
    connect(&model_, &AppModel::showInspectorChanged, this,
            [this] { inspector_->setVisible(model_.showInspector()); });
}

void MainWindow::build() {
    // Direction and locale are set before any child is created, so the new widgets start in the
    // chosen direction.
    applyDirection();
    buildToolbar();

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    // Non-collapsible children keep the inspector from being dragged below its 330 px minimum.
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(1);
    splitter->addWidget(buildColumn());
    inspector_ = new InspectorView(model_, splitter);
    inspector_->setMinimumWidth(330);
    inspector_->setMaximumWidth(460);
    inspector_->setVisible(model_.showInspector());
    splitter->addWidget(inspector_);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    // Here width() is the 1180 set in the constructor, so the column starts at 820 px and the
    // inspector at 360, within its 330 to 460 range.
    splitter->setSizes({width() - 360, 360});
    setCentralWidget(splitter);
    // These three calls fill the banners, the current page and the subtitle from the model's
    // present state. The signals repeat the same calls later.
    showBanners();
    showMiddle();
    showSubtitle();
}

void MainWindow::applyDirection() {
    const bool arabic = model_.arabic();
    setLayoutDirection(arabic ? Qt::RightToLeft : Qt::LeftToRight);
    setLocale(QLocale(arabic ? QStringLiteral("ar") : QStringLiteral("en")));
}

void MainWindow::switchLanguage() {
    // The switch comes from the language button, which goes with the old toolbar: wait for it
    // to return.
    if (switchPending_) {
        // Several language changes that arrive before the timer fires collapse into one rebuild.
        // That rebuild reads the language as it stands when it runs.
        return;
    }
    switchPending_ = true;
    // A zero-delay single shot runs only after the current event has finished, including the click
    // that caused it. The old toolbar and its button are therefore removed after their handler has
    // returned.
    QTimer::singleShot(0, this, [this] {
        switchPending_ = false;
        applyDirection();
        removeToolBar(toolbar_);
        toolbar_->deleteLater();
        buildToolbar();
        // The new drop zone is inserted at index 0 before the old one is removed, so the stack
        // never empties. showMiddle then chooses the current page again.
        DropZone* old = dropZone_;
        dropZone_ = buildDropZone();
        middle_->insertWidget(0, dropZone_);
        middle_->removeWidget(old);
        old->deleteLater();
        showBanners();
        showMiddle();
        showSubtitle();
        queueList_->viewport()->update(); // its rows are painted in the language of the moment
    });
}

void MainWindow::buildToolbar() {
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setIconSize(QSize(16, 16));
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
    toolbar_->setContentsMargins(8, 2, 8, 2);
    addToolBar(Qt::TopToolBarArea, toolbar_);

    QToolButton* add = toolButton(qs(T("Add Files")), qs(T("Add files or folders (Ctrl+O)")), toolbar_);
    add->setObjectName(QStringLiteral("addFiles"));
    add->setIcon(SymbolIcon::icon("plus", Theme::accent()));
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add->setEnabled(!model_.isRunning());
    connect(add, &QToolButton::clicked, this, [this] { model_.presentOpenPanel(); });
    // The button is the connection's context, so this connection ends when the toolbar is replaced
    // on a language switch.
    connect(&model_, &AppModel::isRunningChanged, add,
            [this, add] { add->setEnabled(!model_.isRunning()); });
    toolbar_->addWidget(add);

    auto* titles = new QWidget(toolbar_);
    auto* titleColumn = new QVBoxLayout(titles);
    titleColumn->setContentsMargins(12, 0, 12, 0);
    titleColumn->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("Vellora Orvin"), titles);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(interfaceFont(13, QFont::Bold));
    subtitle_ = new QLabel(titles);
    subtitle_->setObjectName(QStringLiteral("subtitle"));
    subtitle_->setFont(interfaceFont(11));
    QPalette secondary = subtitle_->palette();
    secondary.setColor(QPalette::WindowText, secondaryText());
    subtitle_->setPalette(secondary);
    titleColumn->addWidget(title);
    titleColumn->addWidget(subtitle_);
    toolbar_->addWidget(titles);

    auto* spacer = new QWidget(toolbar_);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar_->addWidget(spacer);

    const bool arabic = model_.arabic();
    // The button shows the other language: "EN" while Arabic is chosen, the Arabic letter
    // otherwise. Its accessible name likewise names the language it switches to.
    QToolButton* language = toolButton(arabic ? QStringLiteral("EN") : QStringLiteral("ع"),
                                       qs(T("Language")), toolbar_);
    language->setObjectName(QStringLiteral("language"));
    language->setFont(interfaceFont(14, QFont::Bold));
    language->setMinimumWidth(22);
    language->setAccessibleName(arabic ? QStringLiteral("English") : QStringLiteral("العربية"));
    // The click only flips the model. The rebuild comes back through arabicChanged and
    // switchLanguage.
    connect(language, &QToolButton::clicked, this, [this] { model_.setArabic(!model_.arabic()); });
    toolbar_->addWidget(language);

    QToolButton* settings =
        toolButton(qs(T("Settings")), qs(T("Show or hide export settings")), toolbar_);
    settings->setObjectName(QStringLiteral("settingsToggle"));
    settings->setIcon(SymbolIcon::icon("sidebar.trailing", Theme::accent()));
    settings->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // This only toggles the model flag. The inspector's visibility follows through the
    // showInspectorChanged connection in the constructor.
    connect(settings, &QToolButton::clicked, this,
            [this] { model_.setShowInspector(!model_.showInspector()); });
    toolbar_->addWidget(settings);
}

QWidget* MainWindow::buildColumn() {
    auto* column = new ContentColumn(model_);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    banners_ = new QVBoxLayout;
    banners_->setSpacing(0);
    stack->addLayout(banners_);

    middle_ = new QStackedWidget(column);
    dropZone_ = buildDropZone();
    queueList_ = new QueueList(model_, model_.dropTargeted(), middle_);
    middle_->addWidget(dropZone_);
    middle_->addWidget(queueList_);
    stack->addWidget(middle_, 1);
    stack->addWidget(new BottomBar(model_, column));
    return column;
}

DropZone* MainWindow::buildDropZone() {
    return new DropZone(model_, model_.dropTargeted(), DropZone::defaultChips(), middle_);
}

void MainWindow::showBanners() {
    // takeAt(0) returns null once the layout is empty, which ends the loop. Each banner is hidden
    // at once and deleted later, and its layout item is deleted now.
    while (QLayoutItem* item = banners_->takeAt(0)) {
        if (QWidget* banner = item->widget()) {
            banner->hide();
            banner->deleteLater(); // a close button may be the one calling
        }
        delete item;
    }
    // banners_ is a layout without a widget of its own, so banners are parented to the content
    // column, which is the stack's parent.
    QWidget* column = middle_->parentWidget();
    // The automation banner comes first. Its action calls openAutomationSettings, and its close
    // clears the problem.
    if (const auto& problem = model_.automationProblemText()) {
        auto* banner = new Banner(
            "lock.trianglebadge.exclamationmark", systemOrange(), *problem, qs(T("Open Settings")),
            [this] { model_.openAutomationSettings(); },
            [this] { model_.setAutomationProblem(std::nullopt); }, column);
        banner->setObjectName(QStringLiteral("automationBanner"));
        banners_->addWidget(banner);
    }
    if (const auto& notice = model_.noticeText()) {
        // The notice banner has no action button; its close clears the notice.
        auto* banner = new Banner(
            "info.circle", secondaryText(), *notice, std::nullopt, {},
            [this] { model_.setNotice(std::nullopt); }, column);
        banner->setObjectName(QStringLiteral("noticeBanner"));
        banners_->addWidget(banner);
    }
}

void MainWindow::showMiddle() {
    // The drop zone shows only while the queue is empty. The cast gives both branches of the
    // conditional one type.
    middle_->setCurrentWidget(model_.items().empty() ? static_cast<QWidget*>(dropZone_)
                                                     : queueList_);
}

void MainWindow::showSubtitle() {
    // Rebuilt from the settings on every settings change and after each language switch.
    subtitle_->setText(
        Bidi::windowLine(Bidi::quantitiesKept(SettingsTexts::windowSubtitle(model_.settings()))));
}

} // namespace vellora
