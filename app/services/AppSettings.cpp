#include "app/services/AppSettings.h"

#include <optional>

#include <QDir>
#include <QFileInfo>

#include "platform/SystemLog.h"

namespace {

const QString legacyDelayKey = QStringLiteral("delay");
const QString migratedKey = QStringLiteral("migratedFromTavelin");

QString configHome() {
    // XDG: an unset, empty or relative XDG_CONFIG_HOME means ~/.config.
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured)) return configured;
    return QDir(QDir::homePath()).filePath(QStringLiteral(".config"));
}

} // namespace

QString AppSettings::userDomainFile() {
    return QDir(configHome()).filePath(QStringLiteral("quorvex/Glimmerframe.conf"));
}

QString AppSettings::userFormerDomainFile() {
    return QDir(configHome()).filePath(QStringLiteral("quorvex/Tavelin.conf"));
}

AppSettings::AppSettings(const QString& domainFile, const QString& formerDomainFile, QObject* parent)
    : QObject(parent), file_(domainFile), formerDomainFile_(formerDomainFile) {
    load();
    // A folder chosen since replaces the one refused.
    connect(&saveFolder, &SettingSignal::changed, this, [this] { saveFolderProblem_.clear(); });
}

AppSettings::~AppSettings() = default;

QString AppSettings::defaultSaveFolder() {
    return QDir(QDir::homePath()).filePath(QStringLiteral("Pictures/Screenshots"));
}

void AppSettings::load() {
    // Before anything is read, so that keys only the former application had
    // set arrive as stored values, not as defaults.
    migrateFromTavelin();

    std::optional<QVariantMap> domain = file_.read();
    if (!domain) SystemLog::write("couldn't read the settings in " + file_.path().toStdString() + "; using defaults");
    QVariantMap stored = domain.value_or(QVariantMap{});

    // The delay once lived under "delay". A stored 0 under the new key is a
    // value too and wins.
    const QString& delayKey = recordingDelay.key();
    if (!stored.contains(delayKey) && stored.contains(legacyDelayKey)) {
        const long long seconds = storedInteger(stored.value(legacyDelayKey));
        file_.write({{delayKey, seconds}}, {legacyDelayKey});
        stored.insert(delayKey, seconds);
        stored.remove(legacyDelayKey);
    }

    // A hand-edited folder that would not read as written is refused, never
    // turned into another folder; the file keeps it for the user to see.
    const QString& folderKey = saveFolder.key();
    if (stored.contains(folderKey)) {
        saveFolderProblem_ = ::saveFolderProblem(file_.writtenText(folderKey), stored.value(folderKey));
        if (!saveFolderProblem_.isEmpty()) {
            SystemLog::write(saveFolderProblem_.toStdString());
            stored.remove(folderKey);
        }
    }

    for (SettingSignal* setting : file_.settings()) setting->load(stored);
}

void AppSettings::migrateFromTavelin() {
    QVariantMap current = file_.read().value_or(QVariantMap{});
    if (storedFlag(current.value(migratedKey)).value_or(false)) return;

    // Marked first: an interrupted copy is never tried again.
    file_.write(migratedKey, true);
    current.insert(migratedKey, true);

    // A missing former file is the usual case: nothing to copy, nothing to say.
    if (!QFileInfo(formerDomainFile_).isFile()) return;
    const std::optional<QVariantMap> former = SettingsFile::read(formerDomainFile_);
    if (!former) return;

    // What the user already has here is never overwritten; the former file
    // is only read.
    QVariantMap copied;
    for (auto entry = former->cbegin(); entry != former->cend(); ++entry)
        if (!current.contains(entry.key())) copied.insert(entry.key(), entry.value());
    if (!copied.isEmpty()) file_.write(copied);
}
