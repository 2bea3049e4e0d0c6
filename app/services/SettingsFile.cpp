#include "app/services/SettingsFile.h"

#include <string>

#include <sys/stat.h>

#include <QFile>
#include <QSettings>

#include "platform/SystemLog.h"

namespace {

// The file's inode, absent when there is no file.
std::optional<ino_t> fileInode(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return std::nullopt;
    return status.st_ino;
}

} // namespace

std::optional<QVariantMap> SettingsFile::read(const QString& path) {
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() == QSettings::AccessError) return std::nullopt;
    QVariantMap values;
    for (const QString& key : settings.allKeys()) values.insert(key, settings.value(key));
    return values;
}

QByteArray SettingsFile::writtenText(const QString& path, const QString& key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // A settings file is a few hundred bytes; more than this is no file of ours.
    const QByteArray contents = file.read(1 << 20);
    const QByteArray wanted = key.toUtf8();
    bool general = true; // keys before any section are general ones too
    for (const QByteArray& line : contents.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[')) {
            general = trimmed == "[General]";
            continue;
        }
        const qsizetype equals = trimmed.indexOf('=');
        if (general && equals > 0 && trimmed.left(equals).trimmed() == wanted) return trimmed.mid(equals + 1).trimmed();
    }
    return {};
}

bool SettingsFile::write(const QVariantMap& values, const QStringList& removedKeys) {
    // A QSettings of its own for each write: status() keeps the first error a
    // QSettings object ever met, so only a fresh one tells about this write.
    // Objects over the same file share one cache inside Qt, so this costs
    // no extra read.
    const auto inodeBefore = fileInode(path_);
    QSettings settings(path_, QSettings::IniFormat);
    settings.setAtomicSyncRequired(true);
    for (auto entry = values.cbegin(); entry != values.cend(); ++entry) settings.setValue(entry.key(), entry.value());
    for (const QString& key : removedKeys) settings.remove(key);
    settings.sync();
    // FormatError only reports a damaged file that was read; writing it is
    // what fails with AccessError. An atomic write always puts a new file in
    // place, so a changed inode proves the write landed even where Qt still
    // reports an error left over from an earlier failed write.
    if (settings.status() != QSettings::AccessError) return true;
    const auto inodeAfter = fileInode(path_);
    if (inodeAfter && inodeAfter != inodeBefore) return true;
    QStringList keys = values.keys();
    keys += removedKeys;
    SystemLog::write("couldn't save " + keys.join(QStringLiteral(", ")).toStdString() + " to " + path_.toStdString() +
                     "; the change is kept until the program quits");
    return false;
}
