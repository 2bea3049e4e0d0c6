#pragma once

#include <vector>

#include <QObject>
#include <QString>

#include "app/services/Setting.h"
#include "app/services/SettingCodecs.h"
#include "app/services/SettingsFile.h"
#include "core/CaptureDelay.h"
#include "core/CaptureMode.h"
#include "core/HotkeyPreset.h"
#include "core/RecordTarget.h"

// The one store of the user's choices, kept in an INI file of the user's
// configuration folder. The store loads itself when it is built (moving the
// legacy "delay" key and copying, once, what the former application had
// stored) and holds every choice in memory, one member per setting:
//
//     settings.hotkey.value();
//     settings.hotkey.set(HotkeyPreset::controlShift4);
//     connect(&settings.hotkey, &SettingSignal::changed, ...);
//
// Each assignment is written to the file at once and announced to observers
// synchronously through the setting's changed(), every time, also when the
// value does not change.
//
// A value that cannot be written (read-only folder, full disk) is logged and
// kept in memory: the program goes on with what the user chose.
//
// Main thread only.
class AppSettings : public QObject {
    Q_OBJECT

    // Before the settings: each one enrolls in the file as it is built.
    SettingsFile file_;
    QString formerDomainFile_;

public:
    // The user's files: $XDG_CONFIG_HOME/quorvex/Glimmerframe.conf (~/.config
    // when XDG_CONFIG_HOME is not set), with the former application's
    // Tavelin.conf beside it. The program makes one store over them at start.
    static QString userDomainFile();
    static QString userFormerDomainFile();

    // A store over the given INI files; loads at once.
    AppSettings(const QString& domainFile, const QString& formerDomainFile, QObject* parent = nullptr);
    ~AppSettings() override;

    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    // ~/Pictures/Screenshots, the save folder when none is stored.
    static QString defaultSaveFolder();

    const QString& domainFile() const noexcept { return file_.path(); }

    // Why the save folder stored in the file was refused at load (the
    // default is used instead and the file is left as it is); empty when it
    // was taken or none was stored.
    const QString& saveFolderProblem() const noexcept { return saveFolderProblem_; }

    // Every setting below, in the order declared.
    const std::vector<SettingSignal*>& all() const noexcept { return file_.settings(); }

    // Every setting: its key in the file (never renamed), its default, how
    // its stored value reads and is written (SettingCodecs.h), and whether it
    // is stored and announced. A stored value that does not read means the
    // default; defaults are never written.
    Setting<CaptureMode> lastMode{file_, "lastMode", CaptureMode::rectangle, rememberedModeCodec};
    Setting<RecordTarget> lastRecordTarget{file_, "lastRecordTarget", RecordTarget::area, rawTextCodec<RecordTarget>};
    Setting<CaptureDelay> recordingDelay{file_, "recordingDelay", CaptureDelay::none, secondsCodec};
    Setting<HotkeyPreset> hotkey{file_, "hotkey", HotkeyPreset::commandShift4, rawTextCodec<HotkeyPreset>};
    // An absolute folder path; it may not exist yet (the output creates it).
    Setting<QString> saveFolder{file_, "saveFolder", defaultSaveFolder(), folderCodec};
    Setting<bool> autoCopy{file_, "autoCopy", true, flagCodec};
    Setting<bool> autoSave{file_, "autoSave", true, flagCodec};
    Setting<bool> openEditorAfterCapture{file_, "openEditorAfterCapture", true, flagCodec};
    Setting<bool> showNotifications{file_, "showNotifications", true, flagCodec};
    // Whether the last attempt to register the shortcut failed.
    Setting<bool> hotkeyRegistrationFailed{file_, "hotkeyRegistrationFailed", false, flagCodec,
                                           SettingKeeping::memoryOnly};
    // The keys the desktop says it bound to the shortcut, in its words ("Ctrl+Shift+4"), where
    // it says so (a desktop portal); empty where the chosen combination was bound as asked.
    Setting<QString> hotkeyBoundKeys{file_, "hotkeyBoundKeys", QString(), textCodec, SettingKeeping::memoryOnly};
    // The desktop portal's restore token for screen recordings (Wayland): with
    // it the desktop records the monitor chosen last time without asking
    // again. A secret: never logged.
    Setting<QString> screencastRestoreToken{file_, "screencastRestoreToken", QString(), tokenCodec};
    // Kept for the launch sequence.
    Setting<bool> didCompleteFirstLaunch{file_,     "didCompleteFirstLaunch", false,
                                         flagCodec, SettingKeeping::stored,   SettingNotice::silent};

private:
    QString saveFolderProblem_;
    void load();
    void migrateFromTavelin();
};
