/*
 * Manages an XDG autostart desktop entry under the user's generic config location. enable writes
 * the whole entry through QSaveFile, so the file on disk is replaced only when commit succeeds,
 * and it builds the Exec line with execValue. isEnabled reads the entry back as INI and counts it
 * as on unless Hidden says true. disable removes the file and reports whether it is gone. All of
 * them go through entryPath, so they always agree on the file.
 */
#include "platform/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace Autostart {

QString entryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/glimmerframe.desktop");
}

bool isEnabled() {
    const QString path = entryPath();
    if (!QFile::exists(path)) return false;
    QSettings entry(path, QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    // Hidden is trimmed and lowercased, so "True " also disables; a missing key yields an empty
    // string, which counts as enabled.
    return entry.value(QStringLiteral("Hidden")).toString().trimmed().toLower() != u"true";
}

QString execValue(const QString& program) {
    // An argument is quoted as a whole; inside the quotes ", `, $ and \ take a
    // backslash. A literal % is written %% (field codes start with %). Then the
    // value as a whole is a desktop-entry string, where \ itself is escaped.
    QString quoted = QStringLiteral("\"");
    // Example: /opt/a b/g$1 becomes "/opt/a b/g\$1" here, and the second pass doubles the
    // backslash to "/opt/a b/g\\$1".
    for (QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        if (c == u'%') quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    QString escaped;
    for (QChar c : quoted) {
        if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else if (c == u'\t')
            escaped += QStringLiteral("\\t");
        else if (c == u'\r')
            escaped += QStringLiteral("\\r");
        else if (c == u'\\')
            escaped += QStringLiteral("\\\\");
        else
            escaped += c;
    }
    return escaped;
}

bool enable(const QString& executable, QString* error) {
    const QString path = entryPath();
    // Creates the autostart directory first; if that fails, the open below fails and reports the
    // error.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (error) *error = file.errorString();
        return false;
    }
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Glimmerframe\n"
                                        "Comment=Screenshots, screen recordings and markup\n"
                                        "Exec=%1 --at-login\n"
                                        "Icon=com.quorvex.Glimmerframe\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(execValue(executable));
    file.write(text.toUtf8());
    // Until commit succeeds, the earlier entry, if any, stays untouched.
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

bool disable() {
    const QString path = entryPath();
    // The result of remove is ignored: success is judged by existence, so an absent entry counts
    // as disabled.
    QFile::remove(path);
    return !QFile::exists(path);
}

} // namespace Autostart
