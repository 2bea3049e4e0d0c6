#include "app/services/AppSettings.h"

#include <cmath>
#include <optional>
#include <string>

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "platform/SystemLog.h"

// How the file is written. QSettings (IniFormat) rewrites the whole file on
// sync() through QSaveFile: the new contents go to a temporary file in the same
// folder, which then replaces the old file by rename(2) (or, for a new file,
// an O_TMPFILE linked in under the final name). A reader or a crash therefore
// sees the old file or the new one, never half of one. We keep
// atomicSyncRequired on (Qt's default), so QSaveFile never falls back to
// writing the existing file in place: when the folder refuses new files the
// sync fails with AccessError instead, which we log. The lock file QSettings
// takes beside the file keeps two of our processes from interleaving writes.

namespace {

const QString lastModeKey = QStringLiteral("lastMode");
const QString lastRecordTargetKey = QStringLiteral("lastRecordTarget");
const QString recordingDelayKey = QStringLiteral("recordingDelay");
const QString legacyDelayKey = QStringLiteral("delay");
const QString hotkeyKey = QStringLiteral("hotkey");
const QString saveFolderKey = QStringLiteral("saveFolder");
const QString autoCopyKey = QStringLiteral("autoCopy");
const QString autoSaveKey = QStringLiteral("autoSave");
const QString openEditorAfterCaptureKey = QStringLiteral("openEditorAfterCapture");
const QString showNotificationsKey = QStringLiteral("showNotifications");
const QString migratedKey = QStringLiteral("migratedFromTavelin");
const QString didCompleteFirstLaunchKey = QStringLiteral("didCompleteFirstLaunch");

// A text only when a text is stored; a list or a number is no text.
QString stringValue(const QVariant& value) {
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

std::string utf8(QStringView text) { return text.toString().toStdString(); }

// The INI file stores everything as text; values written in this process come
// back with their own type until the file is read again. Non-numeric reads as 0.
long long integerValue(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        bool ok = false;
        const long long whole = text.toLongLong(&ok);
        if (ok) return whole;
        const double number = text.toDouble(&ok);
        if (ok && std::isfinite(number) && std::abs(number) < 1e15) return static_cast<long long>(number);
        return 0;
    }
    default:
        return 0;
    }
}

std::optional<bool> boolValue(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong() != 0;
    case QMetaType::QString: {
        const QString text = value.toString().trimmed().toLower();
        if (text == u"true" || text == u"1" || text == u"yes") return true;
        if (text == u"false" || text == u"0" || text == u"no") return false;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Every key of an INI file with its value, or nothing when it cannot be read.
// A missing file reads as empty.
std::optional<QVariantMap> readDomain(const QString& file) {
    QSettings settings(file, QSettings::IniFormat);
    if (settings.status() == QSettings::AccessError) return std::nullopt;
    QVariantMap values;
    for (const QString& key : settings.allKeys()) values.insert(key, settings.value(key));
    return values;
}

// The file's inode, absent when there is no file.
std::optional<ino_t> fileInode(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return std::nullopt;
    return status.st_ino;
}

QString configHome() {
    // XDG: an unset, empty or relative XDG_CONFIG_HOME means ~/.config.
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured)) return configured;
    return QDir(QDir::homePath()).filePath(QStringLiteral(".config"));
}

QString absoluteFolder(const QString& path) {
    return path.isEmpty() ? AppSettings::defaultSaveFolder() : QFileInfo(path).absoluteFilePath();
}

} // namespace

AppSettings& AppSettings::shared() {
    static AppSettings* const instance = [] {
        const QDir folder(QDir(configHome()).filePath(QStringLiteral("quorvex")));
        return new AppSettings(folder.filePath(QStringLiteral("Glimmerframe.conf")),
                               folder.filePath(QStringLiteral("Tavelin.conf")));
    }();
    return *instance;
}

AppSettings::AppSettings(const QString& domainFile, const QString& formerDomainFile, QObject* parent)
    : QObject(parent), domainFile_(domainFile), formerDomainFile_(formerDomainFile) {
    load();
}

AppSettings::~AppSettings() = default;

QString AppSettings::defaultSaveFolder() {
    return QDir(QDir::homePath()).filePath(QStringLiteral("Pictures/Screenshots"));
}

void AppSettings::load() {
    hotkeyRegistrationFailed_ = false;

    // Before the defaults are registered, so they cannot hide keys that only
    // the former application had set.
    migrateFromTavelin();

    registeredDefaults_ = {
        {autoCopyKey, true},
        {autoSaveKey, true},
        {openEditorAfterCaptureKey, true},
        {showNotificationsKey, true},
    };

    std::optional<QVariantMap> domain = readDomain(domainFile_);
    if (!domain) SystemLog::write("couldn't read the settings in " + utf8(domainFile_) + "; using defaults");
    QVariantMap stored = domain.value_or(QVariantMap{});

    // A stored record never becomes the remembered mode.
    const std::optional<CaptureMode> mode = CaptureMode::fromRawValue(utf8(stringValue(stored.value(lastModeKey))));
    lastMode_ = mode && *mode != CaptureMode::record ? *mode : CaptureMode(CaptureMode::rectangle);

    const QString target = stringValue(stored.value(lastRecordTargetKey));
    lastRecordTarget_ = target == u"window"       ? RecordTarget::window
                        : target == u"fullscreen" ? RecordTarget::fullscreen
                                                  : RecordTarget::area;

    // The delay once lived under "delay". A stored 0 under the new key is a
    // value too and wins.
    if (!stored.contains(recordingDelayKey) && stored.contains(legacyDelayKey)) {
        const long long seconds = integerValue(stored.value(legacyDelayKey));
        store({{recordingDelayKey, seconds}}, {legacyDelayKey});
        stored.insert(recordingDelayKey, seconds);
        stored.remove(legacyDelayKey);
    }
    recordingDelay_ =
        CaptureDelay::fromRawValue(integerValue(stored.value(recordingDelayKey))).value_or(CaptureDelay::none);

    hotkey_ =
        HotkeyPreset::fromRawValue(utf8(stringValue(stored.value(hotkeyKey)))).value_or(HotkeyPreset::commandShift4);

    // Taken as it is, whether or not the folder exists now.
    saveFolder_ = absoluteFolder(stringValue(stored.value(saveFolderKey)));

    autoCopy_ = readBool(stored, autoCopyKey);
    autoSave_ = readBool(stored, autoSaveKey);
    openEditorAfterCapture_ = readBool(stored, openEditorAfterCaptureKey);
    showNotifications_ = readBool(stored, showNotificationsKey);
    didCompleteFirstLaunch_ = readBool(stored, didCompleteFirstLaunchKey);
}

void AppSettings::migrateFromTavelin() {
    QVariantMap current = readDomain(domainFile_).value_or(QVariantMap{});
    if (boolValue(current.value(migratedKey)).value_or(false)) return;

    // Marked first: an interrupted copy is never tried again.
    store(migratedKey, true);
    current.insert(migratedKey, true);

    // A missing former file is the usual case: nothing to copy, nothing to say.
    if (!QFileInfo(formerDomainFile_).isFile()) return;
    const std::optional<QVariantMap> former = readDomain(formerDomainFile_);
    if (!former) return;

    // What the user already has here is never overwritten; the former file
    // is only read.
    QVariantMap copied;
    for (auto entry = former->cbegin(); entry != former->cend(); ++entry)
        if (!current.contains(entry.key())) copied.insert(entry.key(), entry.value());
    if (!copied.isEmpty()) store(copied);
}

bool AppSettings::readBool(const QVariantMap& stored, const QString& key) const {
    // Unreadable counts as never set.
    if (const std::optional<bool> value = boolValue(stored.value(key))) return *value;
    return registeredDefaults_.value(key, false).toBool();
}

bool AppSettings::store(const QString& key, const QVariant& value) { return store({{key, value}}); }

bool AppSettings::store(const QVariantMap& values, const QStringList& removedKeys) {
    // A QSettings of its own for each write: status() keeps the first error a
    // QSettings object ever met, so only a fresh one tells about this write.
    // Objects over the same file share one cache inside Qt, so this costs
    // no extra read.
    const auto inodeBefore = fileInode(domainFile_);
    QSettings settings(domainFile_, QSettings::IniFormat);
    settings.setAtomicSyncRequired(true);
    for (auto entry = values.cbegin(); entry != values.cend(); ++entry) settings.setValue(entry.key(), entry.value());
    for (const QString& key : removedKeys) settings.remove(key);
    settings.sync();
    // FormatError only reports a damaged file that was read; writing it is
    // what fails with AccessError. An atomic write always puts a new file in
    // place, so a changed inode proves the write landed even where Qt still
    // reports an error left over from an earlier failed write.
    if (settings.status() != QSettings::AccessError) return true;
    const auto inodeAfter = fileInode(domainFile_);
    if (inodeAfter && inodeAfter != inodeBefore) return true;
    QStringList keys = values.keys();
    keys += removedKeys;
    SystemLog::write("couldn't save " + utf8(keys.join(QStringLiteral(", "))) + " to " + utf8(domainFile_) +
                     "; the change is kept until the program quits");
    return false;
}

void AppSettings::setLastMode(CaptureMode mode) {
    lastMode_ = mode;
    store(lastModeKey, QString::fromUtf8(mode.rawValue()));
    emit lastModeChanged(mode);
}

void AppSettings::setLastRecordTarget(RecordTarget target) {
    lastRecordTarget_ = target;
    store(lastRecordTargetKey, QString::fromUtf8(target.rawValue()));
    emit lastRecordTargetChanged(target);
}

void AppSettings::setRecordingDelay(CaptureDelay delay) {
    recordingDelay_ = delay;
    store(recordingDelayKey, delay.rawValue());
    emit recordingDelayChanged(delay);
}

void AppSettings::setHotkey(HotkeyPreset preset) {
    hotkey_ = preset;
    store(hotkeyKey, QString::fromUtf8(preset.rawValue()));
    emit hotkeyChanged(preset);
}

void AppSettings::setSaveFolder(const QString& folder) {
    saveFolder_ = absoluteFolder(folder);
    store(saveFolderKey, saveFolder_);
    emit saveFolderChanged(saveFolder_);
}

void AppSettings::setAutoCopy(bool on) {
    autoCopy_ = on;
    store(autoCopyKey, on);
    emit autoCopyChanged(on);
}

void AppSettings::setAutoSave(bool on) {
    autoSave_ = on;
    store(autoSaveKey, on);
    emit autoSaveChanged(on);
}

void AppSettings::setOpenEditorAfterCapture(bool on) {
    openEditorAfterCapture_ = on;
    store(openEditorAfterCaptureKey, on);
    emit openEditorAfterCaptureChanged(on);
}

void AppSettings::setShowNotifications(bool on) {
    showNotifications_ = on;
    store(showNotificationsKey, on);
    emit showNotificationsChanged(on);
}

void AppSettings::setHotkeyRegistrationFailed(bool failed) {
    hotkeyRegistrationFailed_ = failed;
    emit hotkeyRegistrationFailedChanged(failed);
}

void AppSettings::setDidCompleteFirstLaunch(bool completed) {
    didCompleteFirstLaunch_ = completed;
    store(didCompleteFirstLaunchKey, completed);
}
