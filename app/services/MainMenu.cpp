/*
 * Builds the application's menu actions once and keeps them, owned by this object, in three lists
 * (File, Window, Help). Windows receive the same actions either through attach, so the shortcuts
 * work in them, or as a menu bar. Close and Minimize act on whichever window is active when
 * triggered. Settings only emits settingsRequested, so a listener must connect to it. About opens
 * a box made by createAboutBox.
 */
#include "app/services/MainMenu.h"

#include <memory>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaMethod>
#include <QWidget>

#include "app/services/SymbolIcons.h"
#include "core/BuildConfig.h"
#include "core/GlimmerframeVersion.h"
#include "platform/SystemLog.h"

namespace {

// Shown without a nested event loop and deleted when closed, so the window
// it sits on may close first without taking it along twice.
void showAbout() {
    // release leaves ownership to the parent, or to nobody when no window is active, and
    // WA_DeleteOnClose then deletes the box when it closes.
    QMessageBox* box = MainMenu::createAboutBox(QApplication::activeWindow()).release();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace

MainMenu::MainMenu(QObject* parent) : QObject(parent) {
    // An empty shortcut makes makeAction skip setShortcut, so About has no key.
    QAction* about = makeAction(QStringLiteral("About Glimmerframe"), {});
    connect(about, &QAction::triggered, this, showAbout);
    help_ = {about};
    QAction* settings = makeAction(QStringLiteral("Settings…"), QStringLiteral("Ctrl+,"));
    connect(settings, &QAction::triggered, this, &MainMenu::openSettings);
    QAction* close = makeAction(QStringLiteral("Close Window"), QStringLiteral("Ctrl+W"));
    // The window is looked up on each trigger, not fixed at construction. With no active window,
    // nothing happens.
    connect(close, &QAction::triggered, this, [] {
        if (QWidget* window = QApplication::activeWindow()) window->close();
    });
    QAction* quit = makeAction(QStringLiteral("Quit Glimmerframe"), QStringLiteral("Ctrl+Q"));
    connect(quit, &QAction::triggered, this, [] { QApplication::quit(); });
    // The separator sits inside file_, so actions() and the File menu include it.
    file_ = {settings, separator(), close, quit};

    QAction* minimize = makeAction(QStringLiteral("Minimize"), QStringLiteral("Ctrl+M"));
    connect(minimize, &QAction::triggered, this, [] {
        if (QWidget* window = QApplication::activeWindow()) window->showMinimized();
    });
    window_ = {minimize};
}

std::unique_ptr<QMessageBox> MainMenu::createAboutBox(QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setObjectName(QStringLiteral("aboutBox"));
    box->setWindowTitle(QStringLiteral("About Glimmerframe"));
    box->setIconPixmap(SymbolIcons::applicationIcon().pixmap(64, 64));
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty()) version = QString::fromStdString(GlimmerframeVersion::string);
    box->setText(QStringLiteral("Glimmerframe %1").arg(version));
    box->setInformativeText(QStringLiteral("Takes screenshots and screen recordings from the tray, and lets you "
                                           "mark them up.\n\n%1")
                                .arg(QString::fromUtf8(BuildConfig::licenseText)));
    box->setStandardButtons(QMessageBox::Close);
    box->setAccessibleName(box->windowTitle());
    return box;
}

QAction* MainMenu::makeAction(const QString& title, const QString& shortcut) {
    auto* action = new QAction(title, this);
    if (!shortcut.isEmpty()) action->setShortcut(QKeySequence(shortcut));
    // WindowShortcut fires only in a window the action was added to, which is why every window
    // needs attach.
    action->setShortcutContext(Qt::WindowShortcut);
    return action;
}

QAction* MainMenu::separator() {
    auto* action = new QAction(this);
    action->setSeparator(true);
    return action;
}

// File, Window, Help: the same order as createMenuBar.
QList<QAction*> MainMenu::actions() const { return file_ + window_ + help_; }

void MainMenu::attach(QWidget* window) const {
    // Separators are skipped because they carry no shortcut to add.
    for (QAction* action : actions())
        if (!action->isSeparator()) window->addAction(action);
}

QMenuBar* MainMenu::createMenuBar(QWidget* window) const {
    // Parented to window, so the bar is deleted with it.
    auto* bar = new QMenuBar(window);
    bar->addMenu(QStringLiteral("File"))->addActions(file_);
    bar->addMenu(QStringLiteral("Window"))->addActions(window_);
    bar->addMenu(QStringLiteral("Help"))->addActions(help_);
    return bar;
}

void MainMenu::openSettings() {
    // This only logs. The signal is emitted regardless and reaches no one until the settings
    // window connects.
    if (!isSignalConnected(QMetaMethod::fromSignal(&MainMenu::settingsRequested)))
        SystemLog::write("settings window requested before it exists");
    emit settingsRequested();
}
