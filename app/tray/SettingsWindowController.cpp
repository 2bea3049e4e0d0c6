#include "app/tray/SettingsWindowController.h"

#include <algorithm>

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "app/services/AppActivation.h"
#include "app/services/MainMenu.h"
#include "app/tray/SettingsView.h"

SettingsWindowController::SettingsWindowController(AppSettings& settings, MainMenu& menu, QObject* parent)
    : QObject(parent), settings_(settings), menu_(menu) {
    connect(&menu, &MainMenu::settingsRequested, this, &SettingsWindowController::show);
}

void SettingsWindowController::show() {
    if (window_) {
        if (window_->isMinimized()) window_->showNormal();
        window_->show();
        window_->raise();
        window_->activateWindow();
        return;
    }

    auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                            Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Glimmerframe Settings"));
    window->setObjectName(QStringLiteral("settingsWindow"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    QMenuBar* menuBar = menu_.createMenuBar(window);
    layout->setMenuBar(menuBar);
    // On a screen too short for the whole window (a 768-pixel laptop under a panel) the
    // sections scroll instead of running off the bottom of a window that cannot be resized.
    auto* scroller = new QScrollArea(window);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* view = new SettingsView(settings_, scroller);
    connect(view, &SettingsView::desktopBindingChanged, this, &SettingsWindowController::desktopBindingChanged);
    scroller->setWidget(view);
    layout->addWidget(scroller);
    menu_.attach(window);

    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    int height = 720 + menuBar->sizeHint().height();
    // Room for the window manager's title bar.
    constexpr int titleBarAllowance = 40;
    int width = 520;
    if (screen && screen->availableGeometry().height() - titleBarAllowance < height) {
        height = std::max(screen->availableGeometry().height() - titleBarAllowance, 240);
        width += scroller->verticalScrollBar()->sizeHint().width(); // the sections keep their width
    }
    window->setFixedSize(width, height);
    if (screen) {
        QRect frame(QPoint(), window->size());
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }

    window_ = window;
    view_ = view;
    connect(window, &QObject::destroyed, this, [] { AppActivation::windowClosed(); });
    window->show();
    // The view has just read its states; from now on every show and activation reads them anew.
    window->installEventFilter(this);
    AppActivation::windowOpened(window);
}

bool SettingsWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate))
        scheduleRefresh();
    return QObject::eventFilter(watched, event);
}

// Showing and activating come together: one refresh serves both.
void SettingsWindowController::scheduleRefresh() {
    if (refreshScheduled_) return;
    refreshScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshScheduled_ = false;
        if (view_) view_->refresh();
    });
}
