/*
 * Reads, switches off and on, and opens the desktop's screenshot key bindings by running outside
 * programs. areDisabled asks the gsettings command once per schema, keeps each parsed key/value
 * table, and tests each listed binding with isEmptyBinding. run finds the shell script through
 * scriptPath, runs it under bash with a time limit, and decodes its merged output. managedHere
 * checks the desktop name and asks whether GNOME services answer on the session bus.
 * canOpenKeyboardSettings and openKeyboardShortcutSettings both go through keyboardSettingsTool,
 * so they always agree on the program.
 */
#include "app/tray/SystemShortcuts.h"

#include <algorithm>
#include <array>
#include <optional>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>

#include "platform/SystemLog.h"

namespace SystemShortcuts {

namespace {

// One key binding: a GSettings schema and key.
struct Binding {
    const char* schema;
    const char* key;
};

// The screenshot bindings looked at, in order; a desktop has some of them.
// Keep in step with the list in resources/system-shortcuts.sh.
constexpr std::array<Binding, 11> bindings{{
    {"org.gnome.shell.keybindings", "screenshot"},
    {"org.gnome.shell.keybindings", "screenshot-window"},
    {"org.gnome.shell.keybindings", "show-screenshot-ui"},
    {"org.gnome.shell.keybindings", "show-screen-recording-ui"},
    {"org.gnome.settings-daemon.plugins.media-keys", "screenshot"},
    {"org.gnome.settings-daemon.plugins.media-keys", "window-screenshot"},
    {"org.gnome.settings-daemon.plugins.media-keys", "area-screenshot"},
    {"org.gnome.settings-daemon.plugins.media-keys", "screenshot-clip"},
    {"org.gnome.settings-daemon.plugins.media-keys", "window-screenshot-clip"},
    {"org.gnome.settings-daemon.plugins.media-keys", "area-screenshot-clip"},
    {"org.gnome.settings-daemon.plugins.media-keys", "screencast"},
}};

// This limit applies to each gsettings list-recursively call. A schema that does not answer in
// time counts as absent, the same as one that is not installed.
constexpr int gsettingsTimeoutMs = 10000;
// The script runs gsettings a few times per binding; a stuck settings
// service must not hold the window for ever.
constexpr int scriptTimeoutMs = 60000;

// run returns this text as its output when no script file exists.
const QString missingScriptMessage = QStringLiteral("system-shortcuts.sh is missing from the app bundle.");

// Every key of a schema with its value as gsettings prints it; nothing when
// the schema is not installed or gsettings cannot run.
std::optional<QHash<QString, QString>> schemaValues(const QString& gsettings, const QString& schema) {
    QProcess process;
    // Standard output and error are kept apart, so gsettings' error text never lands among the
    // lines being parsed.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(gsettings, {QStringLiteral("list-recursively"), schema});
    // A timeout, a crash and a non-zero exit (for example an unknown schema) all give nullopt. The
    // kill only has an effect after a timeout, when the process is still running.
    if (!process.waitForFinished(gsettingsTimeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        process.kill();
        return std::nullopt;
    }
    QHash<QString, QString> values;
    // Lines read "schema key value".
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split(u'\n')) {
        // The line is split on its first two spaces only, because the value may itself hold
        // spaces. For example, "s key ['<Super>a', 'b']" gives the key "key" and the value
        // "['<Super>a', 'b']". Lines with fewer than two spaces, the empty last line, and lines
        // naming a different schema are skipped.
        const qsizetype first = line.indexOf(u' ');
        const qsizetype second = first < 0 ? -1 : line.indexOf(u' ', first + 1);
        if (second < 0 || line.left(first) != schema) continue;
        values.insert(line.mid(first + 1, second - first - 1), line.mid(second + 1).trimmed());
    }
    return values;
}

// An empty binding: no accelerator, or only empty ones.
bool isEmptyBinding(QString value) {
    // gsettings prints a typed empty array as "@as []". Removing the type prefix lets the one
    // pattern below handle it.
    if (value.startsWith(QStringLiteral("@as "))) value = value.mid(4);
    // The pattern matches a lone '' or "", or a bracketed list whose items are all empty strings,
    // with optional commas. "[]", "['']" and "['', \"\"]" match; "['<Super>Print']" does not. The
    // backreference \3 makes each closing quote equal its opening one. Being static, the pattern
    // is compiled once.
    static const QRegularExpression empty(QStringLiteral(R"(^(''|""|\[\s*(('|")\3\s*,?\s*)*\])$)"));
    return empty.match(value.trimmed()).hasMatch();
}

// Holds an absolute program path from findExecutable plus its arguments, ready for
// QProcess::startDetached.
struct KeyboardTool {
    QString program;
    QStringList arguments;
};

// The keyboard settings program of this desktop: the running desktop's own
// first, then any we know.
std::optional<KeyboardTool> keyboardSettingsTool() {
    struct Tool {
        const char* desktop; // a name in XDG_CURRENT_DESKTOP, or "" for any
        const char* program;
        const char* argument;
    };
    // Desktop-specific entries come first, so on KDE systemsettings is chosen even when
    // gnome-control-center is also installed. The entries with an empty desktop then try each
    // program on any desktop.
    constexpr Tool tools[] = {
        {"GNOME", "gnome-control-center", "keyboard"},
        {"KDE", "systemsettings", "kcm_keys"},
        {"KDE", "systemsettings5", "kcm_keys"},
        {"", "gnome-control-center", "keyboard"},
        {"", "systemsettings", "kcm_keys"},
        {"", "systemsettings5", "kcm_keys"},
    };
    // The variable may list several names. For example, "ubuntu:GNOME" becomes ["UBUNTU",
    // "GNOME"], and each tool's desktop is compared against that list.
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toUpper().split(u':');
    for (const Tool& tool : tools) {
        // An empty desktop string (its first character is NUL) skips the desktop test.
        if (*tool.desktop && !desktops.contains(QString::fromLatin1(tool.desktop))) continue;
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(tool.program));
        if (!program.isEmpty()) return KeyboardTool{program, {QString::fromLatin1(tool.argument)}};
    }
    return std::nullopt;
}

} // namespace

QString argument(Action action) {
    return action == Action::disable ? QStringLiteral("disable") : QStringLiteral("enable");
}

bool areDisabled() {
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty()) return false;
    // Each schema's result is cached, a failed read included, so gsettings runs at most once per
    // schema. For the eleven bindings that means two runs.
    QHash<QString, std::optional<QHash<QString, QString>>> schemas;
    int found = 0;
    for (const Binding& binding : bindings) {
        const QString schema = QString::fromLatin1(binding.schema);
        if (!schemas.contains(schema)) schemas.insert(schema, schemaValues(gsettings, schema));
        const auto& values = schemas.value(schema);
        // A schema that could not be read, or a key missing from this desktop's schema, is skipped
        // and not counted.
        if (!values) continue;
        const auto value = values->constFind(QString::fromLatin1(binding.key));
        if (value == values->constEnd()) continue;
        ++found;
        // The first binding that still holds a key ends the walk with false.
        if (!isEmptyBinding(*value)) return false;
    }
    // found stays 0 when none of the listed keys exists, and that case counts as not disabled.
    return found > 0;
}

QString scriptPath() {
    const QString programFolder = QCoreApplication::applicationDirPath();
    QStringList candidates{
        QDir(programFolder).filePath(QStringLiteral("../share/glimmerframe/system-shortcuts.sh")),
        QDir(programFolder).filePath(QStringLiteral("system-shortcuts.sh")),
    };
#if defined(GLIMMERFRAME_SOURCE_DIR) && defined(GLIMMERFRAME_BINARY_DIR)
    // A program inside the build folder uses the script of its source tree.
    const QString buildFolder = QDir(QStringLiteral(GLIMMERFRAME_BINARY_DIR)).canonicalPath();
    // Both paths are canonicalised, so symlinks or ".." cannot defeat the prefix test.
    // canonicalPath is empty for a folder that does not exist, hence the isEmpty check. The '/'
    // suffix stops a sibling such as "build2" from matching "build".
    const QString program = QDir(programFolder).canonicalPath();
    if (!buildFolder.isEmpty() && (program == buildFolder || program.startsWith(buildFolder + u'/')))
        candidates << QStringLiteral(GLIMMERFRAME_SOURCE_DIR "/resources/system-shortcuts.sh");
#endif
    // Candidates are tried in order. The first one that is a regular file wins and is returned as
    // an absolute path.
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate).isFile()) return QFileInfo(candidate).absoluteFilePath();
    return {};
}

Result run(Action action) { return run(action, scriptPath()); }

Result run(Action action, const QString& script) {
    // This is checked before anything starts, so a missing script never launches bash.
    if (script.isEmpty() || !QFileInfo(script).isFile()) return {false, missingScriptMessage};

    QProcess process;
    // Merging the channels gives one output string in the order the script wrote it.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/bin/bash"), {script, argument(action)});
    // If bash cannot start, QProcess's error text becomes the output.
    if (!process.waitForStarted()) return {false, process.errorString()};
    const bool finished = process.waitForFinished(scriptTimeoutMs);
    if (!finished) {
        process.kill();
        // After the kill, this extra wait lets the process end, so its buffered output can still
        // be read below.
        process.waitForFinished();
    }
    const QByteArray bytes = process.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString output = decoder.decode(bytes);
    // Output that is not valid UTF-8 is dropped whole rather than shown with replacement
    // characters.
    if (decoder.hasError()) output.clear();
    if (!finished) {
        SystemLog::write("system-shortcuts.sh " + argument(action).toStdString() + " was stopped after " +
                         std::to_string(scriptTimeoutMs / 1000) + " seconds");
        // The result is the trimmed output plus a note. "x" becomes "x (stopped after 60
        // seconds)", and empty output gives just "(stopped after 60 seconds)".
        output = output.trimmed();
        if (!output.isEmpty()) output += u' ';
        return {false, output + QStringLiteral("(stopped after %1 seconds)").arg(scriptTimeoutMs / 1000)};
    }
    // Success needs a normal exit with status 0. A crash counts as failure even though its
    // exitCode is still logged below.
    const bool success = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    SystemLog::write("system-shortcuts.sh " + argument(action).toStdString() + " exited with status " +
                     std::to_string(process.exitCode()));
    return {success, output};
}

bool managedHere() {
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toUpper().split(u':');
    const bool gnomeFamily = std::any_of(desktops.begin(), desktops.end(), [](const QString& desktop) {
        // startsWith lets variants of the GNOME name (after upper-casing) count as well as plain
        // GNOME.
        return desktop.startsWith(QStringLiteral("GNOME")) || desktop == QStringLiteral("UNITY") ||
               desktop == QStringLiteral("BUDGIE");
    });
    if (!gnomeFamily) return false;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // With no connected session bus there is no one to ask, so the answer is false.
    const QDBusConnectionInterface* names = bus.isConnected() ? bus.interface() : nullptr;
    if (!names) return false;
    for (const char* name : {"org.gnome.Shell", "org.gnome.SettingsDaemon.MediaKeys"})
        if (names->isServiceRegistered(QString::fromLatin1(name)).value()) return true;
    return false;
}

bool canOpenKeyboardSettings() { return keyboardSettingsTool().has_value(); }

bool openKeyboardShortcutSettings() {
    const std::optional<KeyboardTool> tool = keyboardSettingsTool();
    // startDetached leaves the settings program running on its own. A failed launch is logged the
    // same way as finding no program.
    if (tool && QProcess::startDetached(tool->program, tool->arguments)) return true;
    SystemLog::write("no keyboard settings of this desktop to open");
    return false;
}

} // namespace SystemShortcuts
