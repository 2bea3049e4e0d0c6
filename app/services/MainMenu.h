#pragma once

#include <memory>

#include <QList>
#include <QMessageBox>
#include <QObject>

class QAction;
class QMenuBar;
class QWidget;

// The application's menus, laid out as desktop programs on Linux lay them
// out: File (Settings… Ctrl+,, Close Window Ctrl+W, Quit Ctrl+Q), Window
// (Minimize Ctrl+M), Help (About). There is no global menu bar on X11, so
// every window of ours carries these actions (attach) and may show them as
// its own menu bar (createMenuBar). "Settings…" asks for the settings
// window through settingsRequested, which the settings window listens to.
// One instance, made by the composition root. Main thread only.
class MainMenu : public QObject {
    Q_OBJECT
public:
    explicit MainMenu(QObject* parent = nullptr);

    // The actions in menu order, separators included.
    QList<QAction*> actions() const;

    // Adds the actions to window, so their shortcuts work in it.
    void attach(QWidget* window) const;

    // A menu bar with the three menus (File, Window, Help) for window.
    QMenuBar* createMenuBar(QWidget* window) const;

    // The box "About Glimmerframe" shows: the program's symbol, its name and
    // version, and a line on what it does. A parent that is deleted first
    // deletes the box: release it to that parent, or give none.
    static std::unique_ptr<QMessageBox> createAboutBox(QWidget* parent = nullptr);

    // What the menus' "Settings…" does: asks for the settings window.
    void openSettings();

signals:
    void settingsRequested();

private:
    QAction* makeAction(const QString& title, const QString& shortcut);
    QAction* separator();

    QList<QAction*> file_;   // Settings… … Quit
    QList<QAction*> window_; // Minimize
    QList<QAction*> help_;   // About
};
