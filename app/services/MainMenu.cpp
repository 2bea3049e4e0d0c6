#include "app/services/MainMenu.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QWidget>

#include "core/GlimmerframeVersion.h"
#include "platform/SystemLog.h"

MenuActions& MenuActions::shared() {
    static MenuActions* instance = new MenuActions;
    return *instance;
}

void MenuActions::openSettings() {
    if (openSettingsHandler_)
        openSettingsHandler_();
    else
        SystemLog::write("settings window requested before it exists");
}

void MenuActions::setOpenSettingsHandler(std::function<void()> handler) { openSettingsHandler_ = std::move(handler); }

namespace MainMenu {

namespace {

struct Menu {
    QObject owner;
    QList<QAction*> application; // About … Quit
    QList<QAction*> file;        // Close Window
    QList<QAction*> window;      // Minimize
};

Menu*& menu() {
    static Menu* instance = nullptr;
    return instance;
}

QAction* makeAction(const QString& title, const QKeySequence& shortcut, std::function<void()> run) {
    auto* action = new QAction(title, &menu()->owner);
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, &menu()->owner, std::move(run));
    return action;
}

QAction* separator() {
    auto* action = new QAction(&menu()->owner);
    action->setSeparator(true);
    return action;
}

void showAbout() {
    QMessageBox::about(QApplication::activeWindow(), QStringLiteral("About Glimmerframe"),
                       QStringLiteral("Glimmerframe %1").arg(QString::fromStdString(GlimmerframeVersion::string)));
}

// X11 has no "hide application": our windows are minimised instead, so they
// stay reachable from the taskbar.
void hideApplication() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && !window->isMinimized()) window->showMinimized();
}

} // namespace

void install() {
    if (menu()) return;
    menu() = new Menu;
    menu()->application = {
        makeAction(QStringLiteral("About Glimmerframe"), {}, showAbout),
        separator(),
        makeAction(QStringLiteral("Settings…"), QKeySequence(QStringLiteral("Ctrl+,")),
                   [] { MenuActions::shared().openSettings(); }),
        separator(),
        makeAction(QStringLiteral("Hide Glimmerframe"), QKeySequence(QStringLiteral("Ctrl+H")), hideApplication),
        makeAction(QStringLiteral("Quit Glimmerframe"), QKeySequence(QStringLiteral("Ctrl+Q")),
                   [] { QApplication::quit(); }),
    };
    menu()->file = {makeAction(QStringLiteral("Close Window"), QKeySequence(QStringLiteral("Ctrl+W")), [] {
        if (QWidget* window = QApplication::activeWindow()) window->close();
    })};
    menu()->window = {makeAction(QStringLiteral("Minimize"), QKeySequence(QStringLiteral("Ctrl+M")), [] {
        if (QWidget* window = QApplication::activeWindow()) window->showMinimized();
    })};
}

bool isInstalled() { return menu() != nullptr; }

QList<QAction*> actions() {
    if (!menu()) return {};
    return menu()->application + menu()->file + menu()->window;
}

void attach(QWidget* window) {
    install();
    for (QAction* action : actions())
        if (!action->isSeparator()) window->addAction(action);
}

QMenuBar* createMenuBar(QWidget* window) {
    install();
    auto* bar = new QMenuBar(window);
    bar->addMenu(QStringLiteral("Glimmerframe"))->addActions(menu()->application);
    bar->addMenu(QStringLiteral("File"))->addActions(menu()->file);
    bar->addMenu(QStringLiteral("Window"))->addActions(menu()->window);
    return bar;
}

} // namespace MainMenu
