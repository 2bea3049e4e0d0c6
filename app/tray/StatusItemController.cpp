/*
 * Drives the tray icon through four looks: idle, countdown, recording and processing. Each show
 * method sets the look's symbol, tint, badge, description and title, and applyLook stores them,
 * draws the icon and sets the tool tip. rebuildMenu replaces the whole menu, which is attached to
 * the icon only while idle or counting down; while recording, a click on the icon stops the
 * recording instead. The stored symbol, tint and badge are used to redraw the icon on a palette
 * change and to redraw the new icon checkForTray makes when a tray appears late. Menu commands
 * reach the capture side only through the Actions callbacks, and each call is skipped when its
 * callback is unset.
 */
#include "app/tray/StatusItemController.h"

#include <cmath>

#include <sys/utsname.h>

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QEvent>
#include <QFileDialog>
#include <QMenu>
#include <QSysInfo>
#include <QUrl>

#include "app/services/Alerts.h"
#include "app/services/AppSettings.h"
#include "app/services/OutputManager.h"
#include "app/services/SymbolIcons.h"
#include "app/services/SystemColors.h"
#include "app/tray/DesktopShortcutBinding.h"
#include "app/tray/SettingsView.h"
#include "core/CaptureDelay.h"
#include "core/GlimmerframeVersion.h"
#include "core/PlatformWords.h"
#include "core/SupportEmail.h"
#include "platform/SystemLog.h"

namespace {

// This title also identifies the delay submenu: menuNeedsUpdate finds the submenu by comparing
// each action's text with this string, so both uses must keep the same text.
const QString delayMenuTitle = QStringLiteral("Recording Start Delay");

// How often to look for a tray while there is none.
constexpr int trayWatchIntervalMs = 2000;

} // namespace

// The icon must exist before showIdle, because applyLook uses trayIcon_ without a null check;
// showIdle also builds the first menu and attaches it.
StatusItemController::StatusItemController(AppSettings& settings, Actions actions, QObject* parent)
    : QObject(parent), settings_(settings), actions_(std::move(actions)) {
    createTrayIcon();
    showIdle();
    readDesktopBinding();
    // The filter is installed on the whole application so that eventFilter receives the palette
    // changes sent to qApp.
    qApp->installEventFilter(this);
    // Even without a tray the icon is made and shown; the timer polls until checkForTray finds a
    // tray and stops it.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        SystemLog::write("no system tray on this desktop; the shortcut and \"glimmerframe --toolbar\" or "
                         "\"glimmerframe --capture MODE\" still reach the program, and the icon appears when a "
                         "tray does");
        connect(&trayWatch_, &QTimer::timeout, this, &StatusItemController::checkForTray);
        trayWatch_.start(trayWatchIntervalMs);
    }
}

// The menu is detached before it is deleted, so the icon, which is destroyed after this body as a
// member, never points at a deleted menu.
StatusItemController::~StatusItemController() {
    if (trayIcon_) trayIcon_->setContextMenu(nullptr);
    delete menu_;
}

void StatusItemController::createTrayIcon() {
    // Replacing the unique_ptr destroys any earlier icon; the new icon starts with no image, tip
    // or menu, so the caller must set them.
    trayIcon_ = std::make_unique<QSystemTrayIcon>();
    connect(trayIcon_.get(), &QSystemTrayIcon::activated, this, &StatusItemController::activated);
}

void StatusItemController::checkForTray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    trayWatch_.stop();
    // The kind of tray (StatusNotifierItem or XEmbed) is chosen when an icon
    // is made: make it again, now that there is one, in the current look.
    if (trayIcon_) trayIcon_->setContextMenu(nullptr);
    createTrayIcon();
    // The new icon is drawn from the stored symbol, tint and badge, so it shows the current look,
    // for example the timer with its countdown badge.
    trayIcon_->setIcon(SymbolIcons::trayIcon(symbolName_.toStdString(), tint_, badge_));
    trayIcon_->setToolTip(toolTip());
    // The current flag is passed back in, so a menu that was detached during a recording stays
    // detached.
    attachMenu(menuAttached_);
    trayIcon_->show();
    SystemLog::write("a system tray appeared; the icon is in it");
    emit trayAppeared();
}

// The cases are checked in order. Idle with a desktop binding gives "Glimmerframe
// (Ctrl+Shift+Print on the desktop)". Idle with a registered hotkey gives the shortcutName text.
// Any other case gives the description followed by the title, for example "Countdown 3" or "Stop
// recording 1:05"; idle with a failed hotkey gives just "Glimmerframe".
QString StatusItemController::toolTip() const {
    // Idle, the tip names the shortcut that opens a capture, where it was taken.
    const AppSettings& settings = settings_;
    if (look_ == Look::idle && !desktopBinding_.isEmpty())
        return description_ +
               QStringLiteral(" (%1 on the desktop)").arg(DesktopShortcutBinding::displayName(desktopBinding_));
    if (look_ == Look::idle && !settings.hotkeyRegistrationFailed.value())
        return description_ + QStringLiteral(" (%1)").arg(shortcutName());
    return description_ + title_;
}

// Both lookups answer through callbacks that use this object as context. Each callback refreshes
// the tool tip itself, because the answer may arrive after the look has changed. A desktop that is
// not GNOME clears any binding it read earlier.
void StatusItemController::readDesktopBinding() {
    if (!SettingsView::offersDesktopBinding()) return;
    // An entry in GNOME's settings counts only where GNOME's daemon runs it (not on sway).
    DesktopShortcutBinding::available(this, [this](bool gnome) {
        if (!gnome) {
            desktopBinding_.clear();
            if (trayIcon_) trayIcon_->setToolTip(toolTip());
            return;
        }
        DesktopShortcutBinding::read(this, [this](std::optional<DesktopShortcutBinding::Bound> bound) {
            desktopBinding_ = bound ? bound->accelerator : QString();
            if (trayIcon_) trayIcon_->setToolTip(toolTip());
        });
    });
}

// True only when the flag says attached and the icon actually carries the current menu. It is
// false once the QPointer has gone null.
bool StatusItemController::isMenuAttached() const {
    return menuAttached_ && menu_ && trayIcon_ && trayIcon_->contextMenu() == menu_;
}

// The flag is kept even when there is no icon, so that checkForTray can apply it later.
void StatusItemController::attachMenu(bool attached) {
    menuAttached_ = attached;
    if (trayIcon_) trayIcon_->setContextMenu(attached ? menu_.data() : nullptr);
}

bool StatusItemController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && trayIcon_)
        trayIcon_->setIcon(SymbolIcons::trayIcon(symbolName_.toStdString(), tint_, badge_));
    return QObject::eventFilter(watched, event);
}

// The parts are stored so that eventFilter and checkForTray can redraw the same look. Showing a
// hidden icon here is what first makes the icon visible, through the constructor's showIdle.
void StatusItemController::applyLook(const QString& symbolName, const QColor& tint, const QString& badge) {
    symbolName_ = symbolName;
    tint_ = tint;
    badge_ = badge;
    trayIcon_->setIcon(SymbolIcons::trayIcon(symbolName.toStdString(), tint, badge));
    trayIcon_->setToolTip(toolTip());
    if (!trayIcon_->isVisible()) trayIcon_->show();
}

void StatusItemController::showIdle() {
    // Resetting the unique_ptr deletes the timer, which stops the once-a-second title updates.
    recordingTimer_.reset();
    look_ = Look::idle;
    description_ = QStringLiteral("Glimmerframe");
    title_.clear();
    applyLook(QStringLiteral("scissors"), {}, {});
    rebuildMenu();
}

// A menu is built here only when none exists, but it is always attached, even after an earlier
// recording detached it. For example, 3 gives the badge "3" and the title " 3".
void StatusItemController::showCountdown(int remaining) {
    recordingTimer_.reset();
    look_ = Look::countdown;
    description_ = QStringLiteral("Countdown");
    title_ = QStringLiteral(" %1").arg(remaining);
    applyLook(QStringLiteral("timer"), {}, QString::number(remaining));
    // The menu stays: a click during the countdown opens it.
    if (!menu_) rebuildMenu();
    attachMenu(true);
}

// The menu is detached before the look changes. updateRecordingTitle then computes the real
// elapsed time at once, since startedAt may lie in the past, and a one-second timer replaces (and
// deletes) any previous timer.
void StatusItemController::showRecording(std::chrono::steady_clock::time_point startedAt) {
    look_ = Look::recording;
    recordingStartedAt_ = startedAt;
    attachMenu(false); // a click now stops the recording
    description_ = QStringLiteral("Stop recording");
    title_ = elapsedTitle(0);
    applyLook(QStringLiteral("stop.circle.fill"), SystemColors::red(), {});
    updateRecordingTitle();
    recordingTimer_ = std::make_unique<QTimer>();
    connect(recordingTimer_.get(), &QTimer::timeout, this, &StatusItemController::updateRecordingTitle);
    recordingTimer_->start(1000);
}

void StatusItemController::updateRecordingTitle() {
    // Guards against a timer tick that arrives after the look has changed or while there is no
    // icon.
    if (look_ != Look::recording || !trayIcon_) return;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - recordingStartedAt_;
    title_ = elapsedTitle(elapsed.count());
    trayIcon_->setToolTip(toolTip());
}

void StatusItemController::showProcessing() {
    recordingTimer_.reset();
    look_ = Look::processing;
    attachMenu(false);
    description_ = QStringLiteral("Saving");
    title_.clear();
    applyLook(QStringLiteral("hourglass"), {}, {});
}

// Negative input is clamped to 0 and the fraction is dropped. For example, 65.9 becomes 65, which
// gives " 1:05", and 3600 gives " 60:00", because the minutes are never wrapped into hours.
QString StatusItemController::elapsedTitle(double seconds) {
    const auto whole = static_cast<long long>(std::floor(std::max(0.0, seconds)));
    return QString::asprintf(" %lld:%02lld", whole / 60, whole % 60);
}

QString StatusItemController::shortcutName() const {
    const AppSettings& settings = settings_;
    const QString bound = settings.hotkeyBoundKeys.value();
    // The keys the desktop reported are preferred; the setting's display name is used only when
    // the desktop reported none.
    return bound.isEmpty() ? QString::fromUtf8(settings.hotkey.value().displayName()) : bound;
}

// Each call builds a complete new menu from the settings. The add lambda connects an item to a
// member slot and returns the item, so that a shortcut can be set on it.
void StatusItemController::rebuildMenu() {
    const AppSettings& settings = settings_;
    const QString shortcut = shortcutName();

    auto* menu = new QMenu;
    auto add = [this, menu](const QString& title, void (StatusItemController::*action)()) {
        QAction* item = menu->addAction(title);
        connect(item, &QAction::triggered, this, action);
        return item;
    };

    add(QStringLiteral("New Glimmer (%1)").arg(shortcut), &StatusItemController::newGlimmer);
    menu->addSeparator();
    // The mode's raw value is stored on the item and captured by the slot; startMode parses it
    // back.
    for (CaptureMode mode : CaptureMode::allCases()) {
        const QString title = mode == CaptureMode::record
                                  ? QStringLiteral("Record Screen")
                                  : QString::fromUtf8(mode.title()) + QStringLiteral(" Glimmer");
        QAction* item = menu->addAction(SymbolIcons::icon(mode.symbolName()), title);
        const QString identifier = QString::fromUtf8(mode.rawValue());
        item->setData(identifier);
        connect(item, &QAction::triggered, this, [this, identifier] { startMode(identifier); });
    }
    QMenu* delays = menu->addMenu(delayMenuTitle);
    // Each delay item stores its seconds as data. The items are not in an action group, so
    // menuNeedsUpdate keeps the check marks consistent each time the menu opens.
    for (CaptureDelay delay : CaptureDelay::allCases()) {
        QAction* item = delays->addAction(QString::fromStdString(delay.title()));
        const int seconds = delay.rawValue();
        item->setData(seconds);
        item->setCheckable(true);
        item->setChecked(delay == settings.recordingDelay.value());
        connect(item, &QAction::triggered, this, [this, seconds] { setDelay(seconds); });
    }
    menu->addSeparator();
    add(QStringLiteral("Open Image in Editor\u2026"), &StatusItemController::openImage);
    add(QStringLiteral("Open Screenshots Folder"), &StatusItemController::openFolder);
    menu->addSeparator();
    // The warning item appears only while hotkey registration has failed, and it opens the
    // settings.
    if (settings.hotkeyRegistrationFailed.value())
        add(QStringLiteral("\u26a0\ufe0e Shortcut %1 is unavailable").arg(shortcut),
            &StatusItemController::openSettings);
    add(QStringLiteral("Settings\u2026"), &StatusItemController::openSettings)
        ->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    // No updater on Linux (the distribution updates the program): no
    // "Check for Updates…" item.
    add(QStringLiteral("Send Feedback\u2026"), &StatusItemController::sendFeedback);
    menu->addSeparator();
    add(QStringLiteral("Quit Glimmerframe"), &StatusItemController::quit)
        ->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    for (QAction* item : menu->actions()) item->setShortcutVisibleInContextMenu(true);

    connect(menu, &QMenu::aboutToShow, this, &StatusItemController::menuNeedsUpdate);

    // The old menu is kept until the new one is attached. It is then hidden in case it is open,
    // and deleteLater defers its deletion to the event loop.
    QMenu* previous = menu_;
    menu_ = menu;
    // While recording or saving the menu stays detached until showIdle().
    attachMenu(look_ == Look::idle || look_ == Look::countdown);
    if (trayIcon_) trayIcon_->setToolTip(toolTip()); // the shortcut it names may have changed
    if (previous) {
        previous->hide();
        previous->deleteLater();
    }
}

void StatusItemController::menuNeedsUpdate() {
    if (!menu_) return;
    // If the setting is 5, only the delay item whose data is 5 ends up checked.
    const int current = settings_.recordingDelay.value().rawValue();
    for (QAction* item : menu_->actions()) {
        if (item->text() != delayMenuTitle || !item->menu()) continue;
        for (QAction* delay : item->menu()->actions()) delay->setChecked(delay->data().toInt() == current);
        return;
    }
}

void StatusItemController::activated(QSystemTrayIcon::ActivationReason reason) {
    // Only Trigger, a single activation click, is handled; double clicks, middle clicks and
    // context requests return here.
    if (reason != QSystemTrayIcon::Trigger) return;
    switch (look_) {
    case Look::idle:
    case Look::countdown:
        // A left click opens the menu as a right click does.
        if (menu_ && menuAttached_) menu_->popup(QCursor::pos());
        break;
    case Look::recording:
        stopRecording();
        break;
    case Look::processing:
        break;
    }
}

void StatusItemController::newGlimmer() {
    // No mode means the last used mode, and false marks the request as not coming from a menu
    // item.
    if (actions_.startCapture) actions_.startCapture(std::nullopt, false);
}

void StatusItemController::startMode(const QString& identifier) {
    const std::optional<CaptureMode> mode = CaptureMode::fromRawValue(identifier.toStdString());
    // An identifier that parses to no mode is dropped silently.
    if (mode && actions_.startCapture) actions_.startCapture(*mode, true);
}

void StatusItemController::setDelay(int seconds) {
    // Seconds that match no delay fall back to none.
    settings_.recordingDelay.set(CaptureDelay::fromRawValue(seconds).value_or(CaptureDelay::none));
}

void StatusItemController::stopRecording() {
    if (actions_.stopRecording) actions_.stopRecording();
}

void StatusItemController::openImage() {
    // Only what the editor opens; file names on this system tell case apart.
    QStringList patterns;
    // Each pattern is added in both its own form and its upper-case form, so upper-case file names
    // also pass the filter.
    for (const QString& pattern : OutputManager::readableFilePatterns()) patterns << pattern << pattern.toUpper();
    QFileDialog dialog(nullptr, QStringLiteral("Open Image in Editor"), settings_.saveFolder.value(),
                       QStringLiteral("Images (%1)").arg(patterns.join(u' ')));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The dialog is shown, raised and activated before exec so that it comes to the front. Only
    // the first selected file is opened.
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    if (actions_.openFile) actions_.openFile(dialog.selectedFiles().constFirst());
}

void StatusItemController::openFolder() {
    const QString folder = settings_.saveFolder.value();
    OutputManager::ensureFolder(folder); // a folder that cannot be made is the file manager's to report
    // openUrl returns false when nothing on the desktop handles the folder URL.
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) return;
    // Nothing answered (no file manager, no xdg-open): say so, and where the screenshots are.
    SystemLog::write("nothing on this desktop opens folders");
    Alerts::run({QString::fromUtf8(PlatformWords::folderNotOpened),
                 QString::fromUtf8(PlatformWords::noFolderOpener) + u'\n' + folder,
                 {QStringLiteral("OK")}});
}

void StatusItemController::openSettings() {
    if (actions_.openSettings) actions_.openSettings();
}

QString StatusItemController::osDescription() {
    // The kernel type and version from Qt serve as a fallback; the uname fields replace them
    // whenever uname succeeds.
    QString kernel = QSysInfo::kernelType() + u' ' + QSysInfo::kernelVersion();
    struct utsname names {};
    if (::uname(&names) == 0)
        kernel = QString::fromLocal8Bit(names.sysname) + u' ' + QString::fromLocal8Bit(names.release);
    return QSysInfo::prettyProductName() + QStringLiteral(", ") + kernel;
}

QString StatusItemController::feedbackURL() {
    QString version = QCoreApplication::applicationVersion();
    // The built-in version string is used when the application sets no version.
    if (version.isEmpty()) version = QString::fromStdString(GlimmerframeVersion::string);
    // The build is the version's build number; "?" when it has none.
    const std::optional<int> build = GlimmerframeVersion::buildNumber(version.toStdString());
    const QString buildText = build ? QString::number(*build) : QStringLiteral("?");
    return QString::fromStdString(
        SupportEmail::feedbackURL(version.toStdString(), buildText.toStdString(), osDescription().toStdString()));
}

void StatusItemController::sendFeedback() {
    // The URL is parsed from Latin-1 bytes in strict mode. Whether the mail client opened is not
    // checked.
    QDesktopServices::openUrl(QUrl::fromEncoded(feedbackURL().toLatin1(), QUrl::StrictMode));
}

void StatusItemController::quit() { QCoreApplication::quit(); }
