#pragma once

#include <string_view>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "core/CaptureDelay.h"
#include "core/CaptureMode.h"
#include "core/HotkeyPreset.h"
#include "core/RecordTarget.h"

// The one store of the user's choices, kept in an INI file of the user's
// configuration folder. The store loads itself when it is built (moving the
// legacy "delay" key and copying, once, what the former application had
// stored) and holds every choice in memory. Each assignment is announced to
// observers synchronously through the property's signal, every time, also
// when the value does not change, and written to the file at once.
//
// A value that cannot be written (read-only folder, full disk) is logged and
// kept in memory: the program goes on with what the user chose.
//
// Main thread only.
class AppSettings : public QObject {
    Q_OBJECT
public:
    // The application's store over $XDG_CONFIG_HOME/quorvex/Glimmerframe.conf
    // (~/.config when XDG_CONFIG_HOME is not set), with the former
    // application's Tavelin.conf beside it. Built and loaded on first access;
    // lives until the process ends.
    static AppSettings& shared();

    // A store over the given INI files; loads at once.
    AppSettings(const QString& domainFile, const QString& formerDomainFile, QObject* parent = nullptr);
    ~AppSettings() override;

    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    // ~/Pictures/Screenshots, the save folder when none is stored.
    static QString defaultSaveFolder();

    const QString& domainFile() const noexcept { return domainFile_; }

    CaptureMode lastMode() const noexcept { return lastMode_; }
    void setLastMode(CaptureMode mode);

    RecordTarget lastRecordTarget() const noexcept { return lastRecordTarget_; }
    void setLastRecordTarget(RecordTarget target);

    CaptureDelay recordingDelay() const noexcept { return recordingDelay_; }
    void setRecordingDelay(CaptureDelay delay);

    HotkeyPreset hotkey() const noexcept { return hotkey_; }
    void setHotkey(HotkeyPreset preset);

    // An absolute folder path; it may not exist yet (the output creates it).
    const QString& saveFolder() const noexcept { return saveFolder_; }
    // A relative path is taken from the current folder; an empty one means
    // the default folder.
    void setSaveFolder(const QString& folder);

    bool autoCopy() const noexcept { return autoCopy_; }
    void setAutoCopy(bool on);

    bool autoSave() const noexcept { return autoSave_; }
    void setAutoSave(bool on);

    bool openEditorAfterCapture() const noexcept { return openEditorAfterCapture_; }
    void setOpenEditorAfterCapture(bool on);

    bool showNotifications() const noexcept { return showNotifications_; }
    void setShowNotifications(bool on);

    // Whether the last attempt to register the shortcut failed. Never stored.
    bool hotkeyRegistrationFailed() const noexcept { return hotkeyRegistrationFailed_; }
    void setHotkeyRegistrationFailed(bool failed);

    // Kept for the launch sequence; stored, not announced.
    bool didCompleteFirstLaunch() const noexcept { return didCompleteFirstLaunch_; }
    void setDidCompleteFirstLaunch(bool completed);

signals:
    void lastModeChanged(CaptureMode mode);
    void lastRecordTargetChanged(RecordTarget target);
    void recordingDelayChanged(CaptureDelay delay);
    void hotkeyChanged(HotkeyPreset preset);
    void saveFolderChanged(const QString& folder);
    void autoCopyChanged(bool on);
    void autoSaveChanged(bool on);
    void openEditorAfterCaptureChanged(bool on);
    void showNotificationsChanged(bool on);
    void hotkeyRegistrationFailedChanged(bool failed);

private:
    void load();
    void migrateFromTavelin();
    bool readBool(const QVariantMap& stored, const QString& key) const;

    // Writes the values and removes the keys in one go, then syncs the file.
    // A failure is logged once and reported as false.
    bool store(const QVariantMap& values, const QStringList& removedKeys = {});
    bool store(const QString& key, const QVariant& value);

    QString domainFile_;
    QString formerDomainFile_;
    // Defaults that apply while the user never set the key: memory only.
    QVariantMap registeredDefaults_;

    CaptureMode lastMode_ = CaptureMode::rectangle;
    RecordTarget lastRecordTarget_ = RecordTarget::area;
    CaptureDelay recordingDelay_ = CaptureDelay::none;
    HotkeyPreset hotkey_ = HotkeyPreset::commandShift4;
    QString saveFolder_;
    bool autoCopy_ = true;
    bool autoSave_ = true;
    bool openEditorAfterCapture_ = true;
    bool showNotifications_ = true;
    bool hotkeyRegistrationFailed_ = false;
    bool didCompleteFirstLaunch_ = false;
};
