/*
 * Builds the settings window and keeps it in step with AppSettings and the system. The constructor
 * builds each group box first, then bindSettings() ties the check boxes and the shortcut picker
 * both ways to AppSettings. QSignalBlocker stops a mirrored value from being written straight
 * back. refresh() reads system state into cached members (permission, system shortcuts,
 * autostart), and the show* methods draw from those caches. The desktop-binding row asks gsettings
 * asynchronously, so its callbacks check a QPointer first. Two process-wide values, whether to
 * offer the desktop binding and the program path used for autostart and shortcuts, must be set
 * before a view is built.
 */
#include "app/tray/SettingsView.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include "app/services/AppSettings.h"
#include "app/services/OutputManager.h"
#include "app/services/Permissions.h"
#include "app/services/SymbolIcons.h"
#include "app/services/SystemColors.h"
#include "app/tray/DesktopShortcutBinding.h"
#include "core/PlatformWords.h"
#include "platform/Autostart.h"

namespace {

// The shortcut as bound: the desktop's own words where it said which keys it bound.
QString hotkeyName(const AppSettings& settings) {
    // hotkeyBoundKeys holds what the desktop reported binding. When it is empty, nothing was
    // reported, so the preset's own display name is used. When it is set, for example
    // "Ctrl+Shift+Print", it is shown as is, even if the preset names other keys.
    const QString bound = settings.hotkeyBoundKeys.value();
    return bound.isEmpty() ? QString::fromUtf8(settings.hotkey.value().displayName()) : bound;
}

// Whether two shortcuts in "+" notation name the same keys, whatever their order and whether the
// logo key is called Super or Meta.
bool sameKeys(const QString& one, const QString& other) {
    // Normalises one shortcut: lower case, split on "+", Meta turned into Super, parts sorted. For
    // example "Shift+Meta+4" becomes ["4","shift","super"], the same list as "super+SHIFT+4", so
    // the two compare equal.
    const auto keys = [](const QString& shortcut) {
        QStringList parts = shortcut.toLower().split(u'+');
        parts.replaceInStrings(QStringLiteral("meta"), QStringLiteral("super"));
        parts.sort();
        return parts;
    };
    return keys(one) == keys(other);
}

// A function-local static gives one process-wide flag. buildShortcut reads it during construction,
// so it only affects views built after setOffersDesktopBinding() has been called.
bool& offersDesktopBinding() {
    static bool offers = false;
    return offers;
}

// Empty means no override, and loginItemProgram() falls back to the running executable's path.
QString& loginItemProgramOverride() {
    static QString path;
    return path;
}

// A path on one line, shortened in the middle when it does not fit; the
// whole path is its tool tip.
class ElidedLabel : public QLabel {
public:
    // The Ignored horizontal policy lets the layout make the label narrower than its text, which
    // is what lets elide() shorten it. Without it, a long path would widen the window.
    explicit ElidedLabel(QWidget* parent = nullptr) : QLabel(parent) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    // Keeps the whole text apart from the shown text, because the elided text cannot be turned
    // back into the full one.
    void setFullText(const QString& text) {
        full_ = text;
        setToolTip(text);
        elide();
    }

protected:
    // Re-elides on every size change so the shown text matches the new width.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    // The contents width is clamped at zero before it is handed to elidedText().
    void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, contentsRect().width()))); }
    QString full_;
};

// A small wrapped note whose font is 88% of the label's default size (10pt becomes 8.8pt). It uses
// `color` when that is valid, else the palette's placeholder colour for a dimmed look.
QLabel* caption(const QString& text, QWidget* parent, const QColor& color = {}) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.88);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color.isValid() ? color : palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

// A fixed 18×18 slot for the 16×16 symbol setSymbol draws, so a row's text stays in place whether
// or not an icon is set.
QLabel* symbolLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFixedSize(18, 18);
    return label;
}

// The pixmap is made at the label's device pixel ratio so the symbol stays sharp on high-density
// screens.
void setSymbol(QLabel* label, std::string_view symbol, const QColor& tint) {
    label->setPixmap(SymbolIcons::icon(symbol, tint).pixmap(QSize(16, 16), label->devicePixelRatioF()));
}

// Sets the object name, by which the controls can be found, and the accessible name, then returns
// the control so it can wrap a `new` expression.
template <typename Control>
Control* named(Control* control, const char* objectName, const QString& accessibleName) {
    control->setObjectName(QString::fromLatin1(objectName));
    control->setAccessibleName(accessibleName);
    return control;
}

// The help text, when given, becomes both the tool tip and the accessible name; otherwise the
// title is the accessible name. autoDefault is off so Enter does not press a focused button.
QPushButton* button(const QString& title, const char* objectName, QWidget* parent, const QString& help = {}) {
    auto* result = named(new QPushButton(title, parent), objectName, help.isEmpty() ? title : help);
    if (!help.isEmpty()) result->setToolTip(help);
    result->setAutoDefault(false);
    return result;
}

QCheckBox* toggle(const QString& title, const char* objectName, QWidget* parent) {
    return named(new QCheckBox(title, parent), objectName, title);
}

// The box is added to `layout` here, and the caller gives it its own inner layout.
QGroupBox* section(const QString& title, QVBoxLayout* layout) {
    auto* box = new QGroupBox(title);
    layout->addWidget(box);
    return box;
}

} // namespace

// The program that the login item and the desktop shortcut run: the override when one was set,
// else this executable.
QString SettingsView::loginItemProgram() {
    const QString& path = loginItemProgramOverride();
    return path.isEmpty() ? QCoreApplication::applicationFilePath() : path;
}

void SettingsView::setLoginItemProgram(const QString& path) { loginItemProgramOverride() = path; }

// The leading :: reaches the anonymous-namespace flag rather than the static member of the same
// name.
void SettingsView::setOffersDesktopBinding(bool offers) { ::offersDesktopBinding() = offers; }

bool SettingsView::offersDesktopBinding() { return ::offersDesktopBinding(); }

// Builds the desktop-shortcut row inside the Shortcut box: a state label, Add and Remove buttons
// for GNOME, and a read-only line with Copy for other desktops. All of them start hidden, and
// showDesktopBinding() decides which to show after asking the desktop.
void SettingsView::buildDesktopBinding(QWidget* box, QVBoxLayout* rows) {
    desktopBinding_ = new QWidget(box);
    auto* column = new QVBoxLayout(desktopBinding_);
    column->setContentsMargins(0, 0, 0, 0);
    desktopBindingState_ =
        named(new QLabel(desktopBinding_), "desktopBindingState", QStringLiteral("Desktop shortcut"));
    desktopBindingState_->setWordWrap(true);
    column->addWidget(desktopBindingState_);
    auto* buttons = new QHBoxLayout;
    addDesktopBinding_ = button(QStringLiteral("Add as Desktop Shortcut"), "addDesktopShortcut", desktopBinding_,
                                QStringLiteral("Add the shortcut to the desktop's own shortcuts"));
    removeDesktopBinding_ = button(QStringLiteral("Remove Desktop Shortcut"), "removeDesktopShortcut", desktopBinding_);
    buttons->addWidget(addDesktopBinding_);
    buttons->addWidget(removeDesktopBinding_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    // Other desktops: the line to add by hand.
    desktopBindingLine_ = new QWidget(desktopBinding_);
    auto* line = new QHBoxLayout(desktopBindingLine_);
    line->setContentsMargins(0, 0, 0, 0);
    desktopBindingText_ =
        named(new QLineEdit(desktopBindingLine_), "desktopShortcutLine", QStringLiteral("Line to add to the desktop"));
    desktopBindingText_->setReadOnly(true);
    auto* copy = button(QStringLiteral("Copy"), "copyDesktopShortcutLine", desktopBindingLine_,
                        QStringLiteral("Copy the line to add"));
    line->addWidget(desktopBindingText_, 1);
    line->addWidget(copy);
    column->addWidget(desktopBindingLine_);
    rows->addWidget(desktopBinding_);
    addDesktopBinding_->setVisible(false);
    removeDesktopBinding_->setVisible(false);
    desktopBindingLine_->setVisible(false);

    connect(copy, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(desktopBindingText_->text()); });
    // Shared completion for bind and unbind. If the view is gone by the time gsettings finishes,
    // the QPointer makes it do nothing. On error it only rewrites the state label and leaves the
    // buttons as they were. On success it reads the entry again so the label and buttons match the
    // desktop, then emits desktopBindingChanged().
    const auto done = [self = QPointer<SettingsView>(this)](const QString& error) {
        if (!self) return;
        if (!error.isEmpty()) {
            self->desktopBindingState_->setText(
                QStringLiteral("The desktop shortcut could not be changed: %1").arg(error));
            self->desktopBindingState_->setAccessibleName(self->desktopBindingState_->text());
            return;
        }
        self->showDesktopBinding();
        emit self->desktopBindingChanged();
    };
    connect(addDesktopBinding_, &QPushButton::clicked, this, [this, done] {
        // The preset is read at click time, so the binding uses whatever the picker holds when Add
        // or Update is pressed.
        const HotkeyPreset preset = settings_.hotkey.value();
        DesktopShortcutBinding::bind(DesktopShortcutBinding::gnomeAccelerator(preset.keyCode(), preset.modifierMask()),
                                     DesktopShortcutBinding::command(loginItemProgram()), this, done);
    });
    connect(removeDesktopBinding_, &QPushButton::clicked, this,
            [this, done] { DesktopShortcutBinding::unbind(this, done); });
}

// Asks the desktop (asynchronously) what is bound, and shows it with what can be done.
void SettingsView::showDesktopBinding() {
    // desktopBinding_ exists only when buildShortcut built the row. refresh() and hotkey changes
    // call this method either way.
    if (!desktopBinding_) return;
    const QPointer<SettingsView> self(this);
    // Works in two steps: first whether GNOME custom keybindings are available, then, only if they
    // are, our entry. Not GNOME: fills in the line for XDG_CURRENT_DESKTOP with the current keys
    // and shows it with Copy; Add and Remove stay hidden.
    DesktopShortcutBinding::available(this, [self](bool gnome) {
        if (!self) return;
        const HotkeyPreset preset = self->settings_.hotkey.value();
        if (!gnome) {
            self->desktopBindingText_->setText(DesktopShortcutBinding::line(qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
                                                                            preset.keyCode(), preset.modifierMask(),
                                                                            loginItemProgram()));
            self->desktopBindingState_->setText(
                QStringLiteral("This desktop binds no shortcuts for other programs. Add this to its configuration:"));
            self->desktopBindingState_->setAccessibleName(self->desktopBindingState_->text());
            self->desktopBindingLine_->setVisible(true);
            return;
        }
        // self is non-null here because of the check above, so it can serve as the context that
        // cancels the read if the view goes away. Add is always shown, labelled Update when an
        // entry exists; Remove is shown only with an entry. No entry, or a failed read, gives the
        // invitation text.
        DesktopShortcutBinding::read(self, [self](std::optional<DesktopShortcutBinding::Bound> bound) {
            if (!self) return;
            const QString text =
                bound ? QStringLiteral("Bound on the desktop: %1 runs \u201c%2\u201d.")
                            .arg(bound->accelerator, bound->command)
                      : QStringLiteral("This desktop binds no shortcuts for other programs: add the shortcut to the "
                                       "desktop's own, running \u201cglimmerframe --toolbar\u201d.");
            self->desktopBindingState_->setText(text);
            self->desktopBindingState_->setAccessibleName(text);
            self->addDesktopBinding_->setVisible(true);
            self->addDesktopBinding_->setText(bound ? QStringLiteral("Update Desktop Shortcut")
                                                    : QStringLiteral("Add as Desktop Shortcut"));
            self->removeDesktopBinding_->setVisible(bool(bound));
        });
    });
}

// Every section is built before bindSettings(), because it mirrors settings into widgets those
// builders created. showHotkey() and refresh() then fill in state, and refresh() starts the
// asynchronous desktop-binding query.
SettingsView::SettingsView(AppSettings& settings, QWidget* parent) : QWidget(parent), settings_(settings) {
    setMinimumSize(520, 700);
    auto* layout = new QVBoxLayout(this);
    // Without a tray this window is the program's only face: it says how to reach the program.
    trayNote_ = named(new QLabel(this), "trayNote", QStringLiteral("No tray"));
    trayNote_->setWordWrap(true);
    trayNote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(trayNote_);
    buildPermissions(layout);
    buildShortcut(layout);
    buildDesktopShortcuts(layout);
    buildAfterCapture(layout);
    buildGeneral(layout);
    layout->addStretch(1);
    bindSettings();

    showHotkey();
    refresh();
}

// The permission group: icon and state text, a help panel shown only while capture is unavailable,
// and a session-problem warning shown only when desktopWords() gives one.
void SettingsView::buildPermissions(QVBoxLayout* layout) {
    auto* box = section(QString::fromUtf8(PlatformWords::screenCaptureSection), layout);
    permissionSection_ = box;
    auto* rows = new QVBoxLayout(box);
    auto* row = new QHBoxLayout;
    permissionIcon_ = symbolLabel(box);
    permissionText_ = named(new QLabel(box), "permissionState", QString::fromUtf8(PlatformWords::screenCaptureSection));
    row->addWidget(permissionIcon_);
    row->addWidget(permissionText_);
    row->addStretch(1);
    rows->addLayout(row);

    permissionHelp_ = new QWidget(box);
    auto* help = new QVBoxLayout(permissionHelp_);
    help->setContentsMargins(0, 0, 0, 0);
    help->addWidget(caption(Permissions::desktopWords().help, permissionHelp_));
    auto* buttons = new QHBoxLayout;
    const QString settingsButton = Permissions::desktopWords().settingsButton;
    // Falls back to a generic title when the desktop's words give no button text.
    auto* open = button(settingsButton.isEmpty() ? QStringLiteral("Open Settings\u2026") : settingsButton,
                        "openScreenCaptureSettings", permissionHelp_);
    open->setVisible(Permissions::hasScreenCaptureSettings());
    auto* check = button(QStringLiteral("Check Again"), "checkScreenCaptureAgain", permissionHelp_);
    auto* relaunch = button(QStringLiteral("Quit & Reopen Glimmerframe"), "relaunch", permissionHelp_);
    buttons->addWidget(open);
    buttons->addWidget(check);
    buttons->addWidget(relaunch);
    buttons->addStretch(1);
    help->addLayout(buttons);
    rows->addWidget(permissionHelp_);
    sessionProblem_ = caption(Permissions::desktopWords().sessionProblem, box, SystemColors::orange());
    sessionProblem_->setObjectName(QStringLiteral("sessionProblem"));
    sessionProblem_->setAccessibleName(sessionProblem_->text());
    sessionProblem_->setVisible(!sessionProblem_->text().isEmpty());
    rows->addWidget(sessionProblem_);

    connect(open, &QPushButton::clicked, this, [] { Permissions::openScreenCaptureSettings(); });
    // The check is deferred with a zero-length timer to a later event-loop pass, after the click
    // has been handled; its result then replaces the cached state and the row is redrawn.
    connect(check, &QPushButton::clicked, this, [this] {
        QTimer::singleShot(0, this, [this] {
            hasScreenCapture_ = Permissions::checkScreenCapture();
            showPermission();
        });
    });
    connect(relaunch, &QPushButton::clicked, this, [] { Permissions::relaunch(); });
}

// The picker lists every HotkeyPreset case in allCases() order, with its raw value as item data.
// showHotkey() finds the current preset by that data, and the change handler maps an index back
// through allCases(), so both depend on the same order.
void SettingsView::buildShortcut(QVBoxLayout* layout) {
    auto* box = section(QStringLiteral("Shortcut"), layout);
    auto* rows = new QVBoxLayout(box);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Capture shortcut"), box);
    hotkeyPicker_ = named(new QComboBox(box), "hotkeyPicker", QStringLiteral("Capture shortcut"));
    for (HotkeyPreset preset : HotkeyPreset::allCases())
        hotkeyPicker_->addItem(QString::fromUtf8(preset.displayName()), QString::fromUtf8(preset.rawValue()));
    label->setBuddy(hotkeyPicker_);
    row->addWidget(label);
    row->addStretch(1);
    row->addWidget(hotkeyPicker_);
    rows->addLayout(row);
    registrationNote_ = caption(QStringLiteral("This shortcut could not be registered. Another app may be using it."),
                                box, SystemColors::red());
    registrationNote_->setObjectName(QStringLiteral("registrationNote"));
    rows->addWidget(registrationNote_);
    boundNote_ = caption(QString(), box);
    boundNote_->setObjectName(QStringLiteral("boundNote"));
    rows->addWidget(boundNote_);
    rows->addWidget(caption(QStringLiteral("Press the shortcut to show the capture toolbar: Rectangle, Freeform, "
                                           "Window, Full screen and Record."),
                            box));
    // The desktop-binding row is added only if setOffersDesktopBinding(true) came before
    // construction.
    if (offersDesktopBinding()) buildDesktopBinding(box, rows);

    // An index of -1 (nothing selected) or one past the list is ignored. Setting hotkey fires its
    // changed signal, and the handlers in bindSettings() redraw.
    connect(hotkeyPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        const auto presets = HotkeyPreset::allCases();
        if (index >= 0 && static_cast<std::size_t>(index) < presets.size())
            settings_.hotkey.set(presets[static_cast<std::size_t>(index)]);
    });
}

// The system's own screenshot shortcuts: state icon and text, Turn Off and Restore, Keyboard
// Settings, and a message line. Their state comes from refresh() and runShortcuts().
void SettingsView::buildDesktopShortcuts(QVBoxLayout* layout) {
    auto* box = section(QString::fromUtf8(PlatformWords::screenshotShortcutsTitle), layout);
    auto* rows = new QVBoxLayout(box);
    auto* row = new QHBoxLayout;
    desktopShortcutsIcon_ = symbolLabel(box);
    desktopShortcutsText_ = new QLabel(box);
    desktopShortcutsText_->setObjectName(QStringLiteral("shortcutState"));
    desktopShortcutsText_->setWordWrap(true);
    row->addWidget(desktopShortcutsIcon_);
    row->addWidget(desktopShortcutsText_, 1);
    rows->addLayout(row);

    auto* buttons = new QHBoxLayout;
    turnOffShortcuts_ = button(QString::fromUtf8(PlatformWords::turnOffShortcuts), "turnOffShortcuts", box);
    restoreShortcuts_ = button(QString::fromUtf8(PlatformWords::restoreShortcuts), "restoreShortcuts", box);
    keyboardSettings_ = button(QStringLiteral("Keyboard Settings\u2026"), "keyboardSettings", box);
    buttons->addWidget(turnOffShortcuts_);
    buttons->addWidget(restoreShortcuts_);
    buttons->addStretch(1);
    buttons->addWidget(keyboardSettings_);
    rows->addLayout(buttons);
    shortcutMessageLabel_ = caption({}, box);
    shortcutMessageLabel_->setObjectName(QStringLiteral("shortcutMessage"));
    rows->addWidget(shortcutMessageLabel_);

    connect(turnOffShortcuts_, &QPushButton::clicked, this, [this] { runShortcuts(SystemShortcuts::Action::disable); });
    connect(restoreShortcuts_, &QPushButton::clicked, this, [this] { runShortcuts(SystemShortcuts::Action::enable); });
    // On failure, refresh() reads all system state again, including whether keyboard settings can
    // be opened, which can dim the button and show why.
    connect(keyboardSettings_, &QPushButton::clicked, this, [this] {
        if (SystemShortcuts::openKeyboardShortcutSettings()) return;
        // The program went away since the window looked: the row says so now.
        refresh();
    });
}

// After-capture group: four toggles written straight to settings, and a folder row with an elided
// path, Choose and Reset, plus a warning line.
void SettingsView::buildAfterCapture(QVBoxLayout* layout) {
    auto* box = section(QStringLiteral("After capture"), layout);
    auto* rows = new QVBoxLayout(box);
    autoCopy_ = toggle(QStringLiteral("Copy to clipboard"), "autoCopy", box);
    autoSave_ = toggle(QStringLiteral("Save to folder"), "autoSave", box);
    rows->addWidget(autoCopy_);
    rows->addWidget(autoSave_);

    auto* row = new QHBoxLayout;
    auto* path = new ElidedLabel(box);
    path->setObjectName(QStringLiteral("folderPath"));
    QPalette palette = path->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    path->setPalette(palette);
    folderPath_ = path;
    auto* choose =
        button(QStringLiteral("Choose\u2026"), "chooseFolder", box, QStringLiteral("Choose the save folder"));
    auto* reset = button(QStringLiteral("Reset"), "resetFolder", box,
                         QStringLiteral("Save to the default folder, Pictures/Screenshots"));
    row->addWidget(path, 1);
    row->addWidget(choose);
    row->addWidget(reset);
    rows->addLayout(row);
    folderMessage_ = caption({}, box, SystemColors::orange());
    folderMessage_->setObjectName(QStringLiteral("folderMessage"));
    rows->addWidget(folderMessage_);

    openEditor_ = toggle(QStringLiteral("Open the editor"), "openEditor", box);
    showNotifications_ = toggle(QStringLiteral("Show a notification"), "showNotifications", box);
    rows->addWidget(openEditor_);
    rows->addWidget(showNotifications_);
    auto* note =
        caption(QStringLiteral("With all four off, a capture is kept nowhere: it is taken and then dropped."), box);
    note->setObjectName(QStringLiteral("afterCaptureNote"));
    rows->addWidget(note);

    // Each toggle feeds Setting<bool>::set directly. The reverse path in bindSettings() blocks the
    // box's signals, so a mirrored value does not loop back.
    AppSettings& settings = settings_;
    connect(autoCopy_, &QCheckBox::toggled, &settings.autoCopy, &Setting<bool>::set);
    connect(autoSave_, &QCheckBox::toggled, &settings.autoSave, &Setting<bool>::set);
    connect(openEditor_, &QCheckBox::toggled, &settings.openEditorAfterCapture, &Setting<bool>::set);
    connect(showNotifications_, &QCheckBox::toggled, &settings.showNotifications, &Setting<bool>::set);
    connect(choose, &QPushButton::clicked, this, &SettingsView::chooseFolder);
    // Stores the default folder; the saveFolder changed signal then redraws and rechecks it
    // through showFolder().
    connect(reset, &QPushButton::clicked, this, [this] { settings_.saveFolder.set(AppSettings::defaultSaveFolder()); });
}

void SettingsView::buildGeneral(QVBoxLayout* layout) {
    auto* box = section(QStringLiteral("General"), layout);
    auto* rows = new QVBoxLayout(box);
    launchAtLoginToggle_ = toggle(QStringLiteral("Launch at login"), "launchAtLogin", box);
    rows->addWidget(launchAtLoginToggle_);
    loginMessageLabel_ = caption({}, box);
    loginMessageLabel_->setObjectName(QStringLiteral("loginMessage"));
    rows->addWidget(loginMessageLabel_);
    // setLaunchAtLogin() changes the autostart entry and then sets the toggle to what actually
    // happened.
    connect(launchAtLoginToggle_, &QCheckBox::toggled, this, &SettingsView::setLaunchAtLogin);
}

// Copies the current values into the widgets, then follows later changes. mirror blocks the box's
// signals so setChecked() does not fire toggled, call set() and start the round again.
void SettingsView::bindSettings() {
    AppSettings& settings = settings_;
    const auto mirror = [this](QCheckBox* box, bool on) {
        const QSignalBlocker blocker(box);
        box->setChecked(on);
    };
    mirror(autoCopy_, settings.autoCopy.value());
    mirror(autoSave_, settings.autoSave.value());
    mirror(openEditor_, settings.openEditorAfterCapture.value());
    mirror(showNotifications_, settings.showNotifications.value());
    showFolder();

    connect(&settings.autoCopy, &SettingSignal::changed, this,
            [this, mirror, &settings] { mirror(autoCopy_, settings.autoCopy.value()); });
    connect(&settings.autoSave, &SettingSignal::changed, this,
            [this, mirror, &settings] { mirror(autoSave_, settings.autoSave.value()); });
    connect(&settings.openEditorAfterCapture, &SettingSignal::changed, this,
            [this, mirror, &settings] { mirror(openEditor_, settings.openEditorAfterCapture.value()); });
    connect(&settings.showNotifications, &SettingSignal::changed, this,
            [this, mirror, &settings] { mirror(showNotifications_, settings.showNotifications.value()); });
    connect(&settings.saveFolder, &SettingSignal::changed, this, &SettingsView::showFolder);
    // A new preset changes the picker and notes, the system-shortcuts text that names the
    // shortcut, and the desktop-binding row, whose line and Add/Update use the keys. hotkey is
    // also connected to showTrayNote further down, so both handlers run.
    connect(&settings.hotkey, &SettingSignal::changed, this, [this] {
        showHotkey();
        showDesktopShortcuts(); // the status names the shortcut
        showDesktopBinding();
    });
    connect(&settings.hotkeyRegistrationFailed, &SettingSignal::changed, this, &SettingsView::showHotkey);
    // Reported keys change the name that hotkeyName() gives, which the bound note, the tray note
    // and the system-shortcuts text all show.
    connect(&settings.hotkeyBoundKeys, &SettingSignal::changed, this, [this] {
        showHotkey();
        showTrayNote();
        showDesktopShortcuts();
    });
    connect(&settings.hotkey, &SettingSignal::changed, this, &SettingsView::showTrayNote);
    connect(&settings.hotkeyRegistrationFailed, &SettingSignal::changed, this, &SettingsView::showTrayNote);
}

// Reads system state into cached members, then redraws every section; the show* methods use these
// caches instead of asking again. Permission uses the last known result when there is one, else a
// guess. Disabled is asked only when the shortcuts are managed here, else it is false.
void SettingsView::refresh() {
    const std::optional<bool> known = Permissions::lastKnownScreenCapture();
    hasScreenCapture_ = known ? *known : Permissions::screenCaptureLooksAvailable();
    shortcutsManaged_ = SystemShortcuts::managedHere();
    shortcutsDisabled_ = shortcutsManaged_ && SystemShortcuts::areDisabled();
    launchAtLogin_ = Autostart::isEnabled();
    showTrayNote();
    showPermission();
    showDesktopShortcuts();
    showLoginItem();
    showFolder();
    showDesktopBinding();
}

// Says at once when the folder cannot take a file, rather than at the next capture.
void SettingsView::showFolder() {
    const QString folder = settings_.saveFolder.value();
    // The cast relies on buildAfterCapture having made folderPath_ an ElidedLabel.
    static_cast<ElidedLabel*>(folderPath_)->setFullText(folder);
    const auto problem = OutputManager::checkFolderWritable(folder);
    // A folder refused in the settings file is said here until another is chosen.
    const QString message = problem ? problem->description : settings_.saveFolderProblem();
    // An empty message hides the line, so a writable folder with no recorded problem shows
    // nothing.
    folderMessage_->setText(message);
    folderMessage_->setVisible(!message.isEmpty());
}

// Hidden when a tray exists. When registration failed, only the command is offered, because the
// shortcut does not work; otherwise, for example, "To capture, press Shift+Super+4 or run …".
void SettingsView::showTrayNote() {
    const bool noTray = !QSystemTrayIcon::isSystemTrayAvailable();
    trayNote_->setVisible(noTray);
    if (!noTray) return;
    const QString toolbar = QStringLiteral("run \u201cglimmerframe --toolbar\u201d");
    const QString capture = settings_.hotkeyRegistrationFailed.value()
                                ? QStringLiteral("To capture, %1.").arg(toolbar)
                                : QStringLiteral("To capture, press %1 or %2.").arg(hotkeyName(settings_), toolbar);
    trayNote_->setText(QStringLiteral("This desktop has no tray, so Glimmerframe shows no icon. %1 Start "
                                      "Glimmerframe again to come back to this window.")
                           .arg(capture));
    trayNote_->setAccessibleName(trayNote_->text());
}

// Available shows a green check and the desktop's available words; unavailable shows an orange
// triangle and its unavailable words.
void SettingsView::showPermission() {
    if (hasScreenCapture_) {
        setSymbol(permissionIcon_, "checkmark.circle.fill", SystemColors::green());
        permissionText_->setText(Permissions::desktopWords().available);
    } else {
        setSymbol(permissionIcon_, "exclamationmark.triangle.fill", SystemColors::orange());
        permissionText_->setText(Permissions::desktopWords().unavailable);
    }
    // A screen reader reads the state, not only what the row is about.
    permissionText_->setAccessibleName(permissionText_->text());
    // Open Settings, Check Again and Quit & Reopen are offered only while capture is unavailable.
    permissionHelp_->setVisible(!hasScreenCapture_);
    // The row is about a permission: it stays away on a desktop that asks none, unless
    // capture does not work, when it says what can be wrong.
    permissionSection_->setVisible(Permissions::hasScreenCaptureSettings() || !hasScreenCapture_ ||
                                   !Permissions::desktopWords().sessionProblem.isEmpty());
}

// The picker's signals are blocked so selecting the current preset does not write the hotkey back.
// findData() gives -1 for a raw value not in the list, which clears the selection.
void SettingsView::showHotkey() {
    const AppSettings& settings = settings_;
    {
        const QSignalBlocker blocker(hotkeyPicker_);
        hotkeyPicker_->setCurrentIndex(hotkeyPicker_->findData(QString::fromUtf8(settings.hotkey.value().rawValue())));
    }
    registrationNote_->setVisible(settings.hotkeyRegistrationFailed.value());
    // What the desktop says it bound, which may be keys kept in its own settings.
    const QString bound = settings.hotkeyBoundKeys.value();
    // Three cases. Nothing reported: the note is empty and hidden. The same keys as the preset,
    // per sameKeys(): a plain statement. Other keys: the user is told they come from the desktop's
    // own settings and must be changed there.
    boundNote_->setText(bound.isEmpty() ? QString()
                        : sameKeys(bound, QString::fromUtf8(settings.hotkey.value().displayName()))
                            ? QStringLiteral("The desktop bound %1.").arg(bound)
                            : QStringLiteral("The desktop bound %1, kept from its own shortcut settings: change the "
                                             "keys there.")
                                  .arg(bound));
    boundNote_->setAccessibleName(boundNote_->text());
    boundNote_->setVisible(!bound.isEmpty());
}

// Three states: not managed here (no icon, the platform's words), turned off (green), or on
// (orange warning that the system may take the shortcut first). Turn Off and Restore are enabled
// only when each would change something.
void SettingsView::showDesktopShortcuts() {
    if (!shortcutsManaged_) {
        desktopShortcutsIcon_->clear();
        desktopShortcutsText_->setText(QString::fromUtf8(PlatformWords::shortcutsNotManaged));
    } else if (shortcutsDisabled_) {
        setSymbol(desktopShortcutsIcon_, "checkmark.circle.fill", SystemColors::green());
        desktopShortcutsText_->setText(QStringLiteral("Turned off. Glimmerframe handles screenshots."));
    } else {
        setSymbol(desktopShortcutsIcon_, "exclamationmark.triangle.fill", SystemColors::orange());
        desktopShortcutsText_->setText(
            QStringLiteral("On. %1 %2 before Glimmerframe sees it.")
                .arg(QString::fromUtf8(PlatformWords::systemMayTake), hotkeyName(settings_)));
    }
    turnOffShortcuts_->setEnabled(shortcutsManaged_ && !shortcutsDisabled_);
    restoreShortcuts_->setEnabled(shortcutsManaged_ && shortcutsDisabled_);
    const bool keyboard = SystemShortcuts::canOpenKeyboardSettings();
    keyboardSettings_->setEnabled(keyboard);
    keyboardSettings_->setToolTip(keyboard ? QString() : QString::fromUtf8(PlatformWords::noKeyboardSettings));
    keyboardSettings_->setAccessibleDescription(keyboardSettings_->toolTip());
    // The outcome of the last switch, or else why Keyboard Settings… is dimmed.
    const std::optional<QString> message =
        shortcutMessage_
            ? shortcutMessage_
            : (keyboard ? std::nullopt : std::optional(QString::fromUtf8(PlatformWords::noKeyboardSettings)));
    shortcutMessageLabel_->setText(message.value_or(QString()));
    shortcutMessageLabel_->setVisible(message.has_value());
}

// The toggle's signals are blocked so setting it here does not call setLaunchAtLogin() again.
void SettingsView::showLoginItem() {
    {
        const QSignalBlocker blocker(launchAtLoginToggle_);
        launchAtLoginToggle_->setChecked(launchAtLogin_);
    }
    loginMessageLabel_->setText(loginMessage_.value_or(QString()));
    loginMessageLabel_->setVisible(loginMessage_.has_value());
}

// Runs the switch synchronously, then reads the state again whatever the result, so the row shows
// what is true now. On failure the trimmed command output goes into the message, which stays until
// the next switch.
void SettingsView::runShortcuts(SystemShortcuts::Action action) {
    const SystemShortcuts::Result result = SystemShortcuts::run(action);
    shortcutsManaged_ = SystemShortcuts::managedHere();
    shortcutsDisabled_ = shortcutsManaged_ && SystemShortcuts::areDisabled();
    const QString title = QString::fromUtf8(PlatformWords::screenshotShortcutsTitle);
    if (!result.success)
        shortcutMessage_ = QStringLiteral("Couldn't change the shortcuts automatically: %1. Use Keyboard Settings "
                                          "\u2192 Keyboard Shortcuts \u2192 Screenshots instead.")
                               .arg(result.output.trimmed());
    else if (action == SystemShortcuts::Action::enable)
        shortcutMessage_ = title + QStringLiteral(" restored.");
    else
        shortcutMessage_ =
            QStringLiteral("%1 turned off. If %2 %3, log out and back in.")
                .arg(title, hotkeyName(settings_), QString::fromUtf8(PlatformWords::stillOpensSystemTool));
    showDesktopShortcuts();
}

// A modal dialog that opens at the current folder. Cancel or an empty selection leaves the setting
// alone; a chosen folder is stored, and its changed signal leads to showFolder(), which checks it.
void SettingsView::chooseFolder() {
    QFileDialog dialog(window(), QStringLiteral("Choose the Save Folder"), settings_.saveFolder.value());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    settings_.saveFolder.set(dialog.selectedFiles().constFirst());
}

// Enabling passes the program path and can fill `error`. Disabling gives no text, so a failed
// disable gets a generic reason. In both cases the stored state is read back from Autostart
// afterwards.
void SettingsView::setLaunchAtLogin(bool on) {
    QString error;
    const bool done = on ? Autostart::enable(loginItemProgram(), &error) : Autostart::disable();
    if (done)
        loginMessage_.reset();
    else
        loginMessage_ = QStringLiteral("Couldn't update the login item: %1")
                            .arg(error.isEmpty() ? QStringLiteral("the autostart entry is still there") : error);
    // The toggle shows what is, not what was asked.
    launchAtLogin_ = Autostart::isEnabled();
    showLoginItem();
}
