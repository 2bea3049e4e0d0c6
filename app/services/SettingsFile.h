#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

class SettingSignal;

// One INI file of settings and the settings declared over it.
//
// How the file is written. QSettings (IniFormat) rewrites the whole file on
// sync() through QSaveFile: the new contents go to a temporary file in the same
// folder, which then replaces the old file by rename(2) (or, for a new file,
// an O_TMPFILE linked in under the final name). A reader or a crash therefore
// sees the old file or the new one, never half of one. We keep
// atomicSyncRequired on (Qt's default), so QSaveFile never falls back to
// writing the existing file in place: when the folder refuses new files the
// sync fails with AccessError instead, which we log. The lock file QSettings
// takes beside the file keeps two of our processes from interleaving writes.
//
// Main thread only.
class SettingsFile {
public:
    explicit SettingsFile(QString path) : path_(std::move(path)) {}

    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    const QString& path() const noexcept { return path_; }

    // Every key of an INI file with its value, or nothing when it cannot be
    // read. A missing file reads as empty.
    static std::optional<QVariantMap> read(const QString& path);
    std::optional<QVariantMap> read() const { return read(path_); }

    // The text of key's line in the general section as it stands in the
    // file, after "=" and without the spaces around it; empty when the key is
    // not there. What QSettings makes of quotes and escapes is not applied.
    static QByteArray writtenText(const QString& path, const QString& key);
    QByteArray writtenText(const QString& key) const { return writtenText(path_, key); }

    // Writes the values and removes the keys in one go, then syncs the file.
    // A failure is logged once and reported as false.
    bool write(const QVariantMap& values, const QStringList& removedKeys = {});
    bool write(const QString& key, const QVariant& value) { return write({{key, value}}); }

    // Each setting enrolls as it is built, so the order is the order of the
    // declarations.
    void enroll(SettingSignal& setting) { settings_.push_back(&setting); }
    const std::vector<SettingSignal*>& settings() const noexcept { return settings_; }

private:
    QString path_;
    std::vector<SettingSignal*> settings_;
};
