#pragma once

#include <functional>

#include <QList>
#include <QObject>

class QAction;
class QMenuBar;
class QWidget;

// The target of the menu's "Settings…" item.
class MenuActions : public QObject {
    Q_OBJECT
public:
    static MenuActions& shared();

    // Shows the settings window.
    void openSettings();

    // The settings window installs itself here.
    void setOpenSettingsHandler(std::function<void()> handler);

private:
    std::function<void()> openSettingsHandler_;
};

// The application's menu: About, Settings… (Ctrl+,), Hide (Ctrl+H), Quit (Ctrl+Q),
// Close Window (Ctrl+W), Minimize (Ctrl+M). There is no global menu bar on
// X11, so every window of ours carries these actions (attach) and may show
// them as its own menu bar (createMenuBar).
namespace MainMenu {

// Builds the actions once; later calls do nothing.
void install();
bool isInstalled();

// The actions in menu order, separators included.
QList<QAction*> actions();

// Adds the actions to window, so their shortcuts work in it.
void attach(QWidget* window);

// A menu bar with the three menus (Glimmerframe, File, Window) for window.
QMenuBar* createMenuBar(QWidget* window);

} // namespace MainMenu
