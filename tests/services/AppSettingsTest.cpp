/*
 * Tests the settings store by building it over a temporary configuration folder that holds two INI
 * files, the application's own file and a former application's file it copies from once. Each test
 * writes the INI text it needs before calling load(), because the expectations check what one
 * construction of the store reads and writes. One Expected row per setting is turned into a
 * Declared row whose closures reach the Setting member through a member pointer, so a single loop
 * can check settings of every type. The other tests cover reading a file written earlier, the
 * legacy delay key, migration, the bytes written, read-only folders, the shared instance and
 * refused save folders.
 */
#include "app/services/AppSettings.h"

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/SystemLog.h"
#include "support/LogCapture.h"
#include "support/ReadOnlyFolder.h"
#include "support/TestSettings.h"

// Failures show texts and file contents as they read.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
// Bytes are printed unconverted, so a value that is not UTF-8 shows in a failure exactly as it was
// written.
static void PrintTo(const QByteArray& bytes, std::ostream* out) { *out << '"' << bytes.toStdString() << '"'; }

namespace {

// A temporary configuration folder holding the application's and the former
// application's INI files.
class SettingsFiles {
public:
    // A folder that could not be made fails the test, but the test still runs on.
    SettingsFiles() { EXPECT_TRUE(root_.isValid()); }

    // Nothing creates this subfolder until write() makes it or the store saves into it.
    QString folder() const { return root_.filePath(QStringLiteral("quorvex")); }
    QString domain() const { return folder() + QStringLiteral("/Glimmerframe.conf"); }
    // The former application's file sits in the same folder; the store reads it only while its own
    // migration mark is unset.
    QString former() const { return folder() + QStringLiteral("/Tavelin.conf"); }

    // Missing parent folders are made first. The fatal assertion ends only this helper, so the
    // caller keeps going after a failed open.
    static void write(const QString& file, const QByteArray& ini) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(ini);
    }

    // A missing or unreadable file gives empty bytes, which a test can compare against content it
    // expects.
    static QByteArray read(const QString& file) {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    // The key=value lines of the application's file as written, sorted.
    QStringList storedLines() const {
        QStringList lines;
        // Blank lines and section headers such as [General] or [window] are dropped, so the
        // comparison ignores groups and the order of keys.
        for (const QString& line : QString::fromUtf8(read(domain())).split(u'\n')) {
            const QString trimmed = line.trimmed();
            if (!trimmed.isEmpty() && !trimmed.startsWith(u'[')) lines << trimmed;
        }
        lines.sort();
        return lines;
    }

    // Each call builds a new store over the same two paths, so a second call reads what the first
    // one saved, as a restart would.
    std::unique_ptr<AppSettings> load() const { return std::make_unique<AppSettings>(domain(), former()); }

private:
    // The temporary folder and everything in it is removed when the object goes, so every
    // SettingsFiles starts empty.
    QTemporaryDir root_;
};

// Everything the store holds, to compare a load in one piece.
struct Snapshot {
    // These defaults match the fallbacks in the table below, so an expected Snapshot lists only
    // the fields that differ from a fresh store.
    CaptureMode lastMode = CaptureMode::rectangle;
    RecordTarget lastRecordTarget = RecordTarget::area;
    CaptureDelay recordingDelay = CaptureDelay::none;
    HotkeyPreset hotkey = HotkeyPreset::commandShift4;
    QString saveFolder = QStringLiteral("default"); // "default": ~/Pictures/Screenshots
    bool autoCopy = true;
    bool autoSave = true;
    bool openEditorAfterCapture = true;
    bool showNotifications = true;
    bool hotkeyRegistrationFailed = false;

    // Equality compares the ten fields in order. hotkeyBoundKeys, screencastRestoreToken and
    // didCompleteFirstLaunch are left out and are checked on their own.
    bool operator==(const Snapshot&) const = default;
};

// Sits next to Snapshot in the anonymous namespace, where gtest finds it by argument lookup when a
// failure prints a Snapshot.
void PrintTo(const Snapshot& s, std::ostream* out) {
    *out << "{lastMode " << s.lastMode.rawValue() << ", target " << s.lastRecordTarget.rawValue() << ", delay "
         << s.recordingDelay.rawValue() << ", hotkey " << s.hotkey.rawValue() << ", saveFolder "
         << s.saveFolder.toStdString() << ", autoCopy " << s.autoCopy << ", autoSave " << s.autoSave << ", openEditor "
         << s.openEditorAfterCapture << ", notifications " << s.showNotifications << ", registrationFailed "
         << s.hotkeyRegistrationFailed << "}";
}

// The default folder depends on HOME, so it is shown as "default" to keep expected values fixed;
// with home /home/u, "/home/u/Pictures/Screenshots" becomes "default".
Snapshot snapshot(const AppSettings& settings) {
    const QString expectedDefault = QDir::homePath() + QStringLiteral("/Pictures/Screenshots");
    return {settings.lastMode.value(),
            settings.lastRecordTarget.value(),
            settings.recordingDelay.value(),
            settings.hotkey.value(),
            settings.saveFolder.value() == expectedDefault ? QStringLiteral("default") : settings.saveFolder.value(),
            settings.autoCopy.value(),
            settings.autoSave.value(),
            settings.openEditorAfterCapture.value(),
            settings.showNotifications.value(),
            settings.hotkeyRegistrationFailed.value()};
}

// Values shown as text, so that one table holds settings of every type.
std::string shown(CaptureMode mode) { return std::string(mode.rawValue()); }
std::string shown(RecordTarget target) { return std::string(target.rawValue()); }
// The delay's raw value is a number and is shown in decimal, so CaptureDelay::five is compared as
// "5".
std::string shown(CaptureDelay delay) { return std::to_string(delay.rawValue()); }
std::string shown(HotkeyPreset preset) { return std::string(preset.rawValue()); }
std::string shown(const QString& text) { return text.toStdString(); }
std::string shown(bool on) { return on ? "true" : "false"; }

// What one declared setting must do.
template <typename T>
struct Expected {
    // The key must equal the setting's own key() and follow the order of AppSettings::all().
    const char* key;
    Setting<T> AppSettings::*setting;
    // The value a fresh store gives, and the value every unreadable text must fall back to.
    T fallback;
    // Assigned twice in a row, so the second assignment changes nothing.
    T assigned;
    // The line the assignment writes; nullptr for a setting kept in memory only.
    const char* storedLine;
    // Stored texts and the values they read as.
    std::vector<std::pair<QByteArray, T>> readable;
    // Stored texts that read as the default.
    std::vector<QByteArray> unreadable;
    // Whether set() emits changed; only didCompleteFirstLaunch turns this off.
    bool announced = true;
};

// One row of the table, whatever the setting's type.
struct Declared {
    // This constructor is implicit, so a braced list of Expected rows of different types builds
    // one vector of Declared.
    template <typename T>
    Declared(const Expected<T>& e)
        : key(e.key), fallback(shown(e.fallback)), assignedValue(shown(e.assigned)),
          storedLine(e.storedLine ? QString::fromUtf8(e.storedLine) : QString()), unreadable(e.unreadable),
          announced(e.announced) {
        // The member pointer is copied out because e is a temporary in the caller's list, and the
        // closures outlive it.
        const auto member = e.setting;
        // Setting<T> is returned as a SettingSignal, which gives access to key() and the changed
        // signal whatever T is.
        setting = [member](AppSettings& s) -> SettingSignal& { return s.*member; };
        value = [member](const AppSettings& s) { return shown((s.*member).value()); };
        // The assigned value is captured by value, so assign() works after the row it came from is
        // gone.
        assign = [member, assigned = e.assigned](AppSettings& s) { (s.*member).set(assigned); };
        for (const auto& [text, read] : e.readable) readable.emplace_back(text, shown(read));
    }

    QString key;
    std::string fallback;
    std::string assignedValue;
    // Empty means the setting is kept in memory only, which the tests read as nothing written and
    // nothing read back.
    QString storedLine;
    std::vector<std::pair<QByteArray, std::string>> readable;
    std::vector<QByteArray> unreadable;
    bool announced;
    std::function<SettingSignal&(AppSettings&)> setting;
    std::function<std::string(const AppSettings&)> value;
    std::function<void(AppSettings&)> assign;
};

// Built anew on each call, so the home path and current folder are read at that moment.
std::vector<Declared> declaredSettings() {
    const QString home = QDir::homePath();
    return {
        Expected<CaptureMode>{.key = "lastMode",
                              .setting = &AppSettings::lastMode,
                              .fallback = CaptureMode::rectangle,
                              .assigned = CaptureMode::freeform,
                              .storedLine = "lastMode=freeform",
                              .readable = {{"window", CaptureMode::window}, {"fullscreen", CaptureMode::fullscreen}},
                              // A stored record is never the remembered mode.
                              .unreadable = {"record", "Window", "2"}},
        Expected<RecordTarget>{.key = "lastRecordTarget",
                               .setting = &AppSettings::lastRecordTarget,
                               .fallback = RecordTarget::area,
                               .assigned = RecordTarget::fullscreen,
                               .storedLine = "lastRecordTarget=fullscreen",
                               .readable = {{"window", RecordTarget::window}, {"fullscreen", RecordTarget::fullscreen}},
                               .unreadable = {"screen", "Window"}},
        Expected<CaptureDelay>{.key = "recordingDelay",
                               .setting = &AppSettings::recordingDelay,
                               .fallback = CaptureDelay::none,
                               .assigned = CaptureDelay::five,
                               .storedLine = "recordingDelay=5",
                               .readable = {{"10", CaptureDelay::ten}, {"3", CaptureDelay::three}},
                               .unreadable = {"4", "soon", "-3"}},
        Expected<HotkeyPreset>{
            .key = "hotkey",
            .setting = &AppSettings::hotkey,
            .fallback = HotkeyPreset::commandShift4,
            .assigned = HotkeyPreset::commandOptionShift4,
            .storedLine = "hotkey=commandOptionShift4",
            .readable = {{"controlShift4", HotkeyPreset::controlShift4}, {"printScreen", HotkeyPreset::printScreen}},
            .unreadable = {"cmdShift4", ""}},
        Expected<QString>{.key = "saveFolder",
                          .setting = &AppSettings::saveFolder,
                          .fallback = home + QStringLiteral("/Pictures/Screenshots"),
                          .assigned = QStringLiteral("/tmp/My Shots, 2024"),
                          .storedLine = "saveFolder=\"/tmp/My Shots, 2024\"",
                          // A missing folder is used unchanged; a relative one is taken from the current folder.
                          .readable = {{"/nowhere/Shots", QStringLiteral("/nowhere/Shots")},
                                       {"\"/tmp/My Shots, 2024\"", QStringLiteral("/tmp/My Shots, 2024")},
                                       {"Shots", QDir::currentPath() + QStringLiteral("/Shots")}},
                          // An unquoted comma makes a list, which is no folder.
                          .unreadable = {"", "/tmp/a, b"}},
        Expected<bool>{.key = "autoCopy",
                       .setting = &AppSettings::autoCopy,
                       .fallback = true,
                       .assigned = false,
                       .storedLine = "autoCopy=false",
                       .readable = {{"false", false}, {"0", false}, {"No", false}},
                       .unreadable = {"maybe", "off"}},
        Expected<bool>{.key = "autoSave",
                       .setting = &AppSettings::autoSave,
                       .fallback = true,
                       .assigned = false,
                       .storedLine = "autoSave=false",
                       .readable = {{"false", false}},
                       .unreadable = {"maybe"}},
        Expected<bool>{.key = "openEditorAfterCapture",
                       .setting = &AppSettings::openEditorAfterCapture,
                       .fallback = true,
                       .assigned = false,
                       .storedLine = "openEditorAfterCapture=false",
                       .readable = {{"false", false}},
                       .unreadable = {"maybe"}},
        Expected<bool>{.key = "showNotifications",
                       .setting = &AppSettings::showNotifications,
                       .fallback = true,
                       .assigned = false,
                       .storedLine = "showNotifications=false",
                       .readable = {{"false", false}},
                       .unreadable = {"maybe"}},
        // Never stored: a stored value is ignored.
        Expected<bool>{.key = "hotkeyRegistrationFailed",
                       .setting = &AppSettings::hotkeyRegistrationFailed,
                       .fallback = false,
                       .assigned = true,
                       .storedLine = nullptr,
                       .readable = {},
                       .unreadable = {"true"}},
        Expected<QString>{.key = "hotkeyBoundKeys",
                          .setting = &AppSettings::hotkeyBoundKeys,
                          .fallback = QString(),
                          .assigned = QStringLiteral("Ctrl+Shift+4"),
                          .storedLine = nullptr,
                          .readable = {},
                          .unreadable = {"Ctrl+Alt+5"}},
        // A token of the desktop: nothing but token characters is read.
        Expected<QString>{.key = "screencastRestoreToken",
                          .setting = &AppSettings::screencastRestoreToken,
                          .fallback = QString(),
                          .assigned = QStringLiteral("4b0d5c1e-07aa-4c2e-9f1d-3a8e6b2c9d10"),
                          .storedLine = "screencastRestoreToken=4b0d5c1e-07aa-4c2e-9f1d-3a8e6b2c9d10",
                          .readable = {{"kde_1.a", QStringLiteral("kde_1.a")}},
                          .unreadable = {"", "\"a b\"", "\"a,b\""}},
        // Stored, not announced.
        Expected<bool>{.key = "didCompleteFirstLaunch",
                       .setting = &AppSettings::didCompleteFirstLaunch,
                       .fallback = false,
                       .assigned = true,
                       .storedLine = "didCompleteFirstLaunch=true",
                       .readable = {{"true", true}, {"yes", true}, {"1", true}},
                       .unreadable = {"maybe"},
                       .announced = false},
    };
}

// Besides order, each row's member pointer must reach a setting with the row's own key, which
// catches a row pointing at the wrong member.
TEST(AppSettingsDeclarations, TheTableCoversEverySettingInOrder) {
    SettingsFiles files;
    const std::unique_ptr<AppSettings> settings = files.load();
    QStringList declared;
    for (const SettingSignal* setting : settings->all()) declared << setting->key();
    QStringList tabled;
    for (const Declared& row : declaredSettings()) {
        tabled << row.key;
        EXPECT_EQ(row.setting(*settings).key(), row.key);
    }
    EXPECT_EQ(declared, tabled);
}

// Each row gets its own fresh folder, so the file holds only that row's assignment and the
// migration mark.
TEST(AppSettingsDeclarations, DefaultAssignmentAndRestart) {
    for (const Declared& row : declaredSettings()) {
        SCOPED_TRACE(row.key.toStdString());
        SettingsFiles files;
        const std::unique_ptr<AppSettings> settings = files.load();
        EXPECT_EQ(row.value(*settings), row.fallback);

        // Every assignment is announced, also one that changes nothing, and
        // the store already holds the value it announces.
        int heard = 0;
        // The check inside the handler proves the new value is in place before changed is emitted.
        QObject::connect(&row.setting(*settings), &SettingSignal::changed, [&] {
            ++heard;
            EXPECT_EQ(row.value(*settings), row.assignedValue);
        });
        // Two assignments of the same value: an announced row expects two signals, because
        // assigning an unchanged value is announced too.
        row.assign(*settings);
        row.assign(*settings);
        EXPECT_EQ(heard, row.announced ? 2 : 0);
        EXPECT_EQ(row.value(*settings), row.assignedValue);

        // Written at once, in its stored form, and nothing else.
        QStringList expectedLines{QStringLiteral("migratedFromTavelin=true")};
        // A memory-only row adds no line, so only the migration mark is expected.
        if (!row.storedLine.isEmpty()) expectedLines << row.storedLine;
        expectedLines.sort();
        EXPECT_EQ(files.storedLines(), expectedLines);

        // A second store over the same file (a restart) reads it back.
        EXPECT_EQ(row.value(*files.load()), row.storedLine.isEmpty() ? row.fallback : row.assignedValue);
    }
}

// Each text goes alone into [General] of an otherwise empty file with no former file; for example,
// recordingDelay=4 reads as CaptureDelay::none.
TEST(AppSettingsDeclarations, StoredTextsReadOrFallBackToTheDefault) {
    for (const Declared& row : declaredSettings()) {
        SCOPED_TRACE(row.key.toStdString());
        std::vector<std::pair<QByteArray, std::string>> cases = row.readable;
        // An unreadable text is expected to give the row's fallback, so both kinds of case run
        // through one loop.
        for (const QByteArray& text : row.unreadable) cases.emplace_back(text, row.fallback);
        for (const auto& [text, expected] : cases) {
            SCOPED_TRACE(text.toStdString());
            SettingsFiles files;
            SettingsFiles::write(files.domain(), "[General]\n" + row.key.toUtf8() + "=" + text + "\n");
            EXPECT_EQ(row.value(*files.load()), expected);
        }
    }
}

// A file as the program has written it so far, every key set. Loading it
// gives every value and writes nothing; storing the same values again
// writes the same bytes.
TEST(AppSettingsLoad, AFileWrittenEarlierGivesEveryValue) {
    // The keys are in sorted order and include an unknown key and the migration mark. Loading must
    // leave these bytes exactly as they are.
    const QByteArray written = "[General]\n"
                               "autoCopy=false\n"
                               "autoSave=false\n"
                               "didCompleteFirstLaunch=true\n"
                               "formerOnly=1\n"
                               "hotkey=controlShift4\n"
                               "lastMode=freeform\n"
                               "lastRecordTarget=window\n"
                               "migratedFromTavelin=true\n"
                               "openEditorAfterCapture=false\n"
                               "recordingDelay=3\n"
                               "saveFolder=\"/home/user/My Shots, 2024\"\n"
                               "showNotifications=false\n";
    SettingsFiles files;
    SettingsFiles::write(files.domain(), written);
    // The mark is already true, so this former file's autoCopy=true must not replace the stored
    // false.
    SettingsFiles::write(files.former(), "[General]\nautoCopy=true\n");

    const std::unique_ptr<AppSettings> settings = files.load();
    const Snapshot expected{.lastMode = CaptureMode::freeform,
                            .lastRecordTarget = RecordTarget::window,
                            .recordingDelay = CaptureDelay::three,
                            .hotkey = HotkeyPreset::controlShift4,
                            .saveFolder = QStringLiteral("/home/user/My Shots, 2024"),
                            .autoCopy = false,
                            .autoSave = false,
                            .openEditorAfterCapture = false,
                            .showNotifications = false};
    EXPECT_EQ(snapshot(*settings), expected);
    EXPECT_TRUE(settings->didCompleteFirstLaunch.value());
    // Byte equality shows that loading writes nothing, not even a reordered file.
    EXPECT_EQ(SettingsFiles::read(files.domain()), written);

    AppSettings& s = *settings;
    // Assigning every value unchanged must produce the same bytes again.
    s.lastMode.set(s.lastMode.value());
    s.lastRecordTarget.set(s.lastRecordTarget.value());
    s.recordingDelay.set(s.recordingDelay.value());
    s.hotkey.set(s.hotkey.value());
    s.saveFolder.set(s.saveFolder.value());
    s.autoCopy.set(s.autoCopy.value());
    s.autoSave.set(s.autoSave.value());
    s.openEditorAfterCapture.set(s.openEditorAfterCapture.value());
    s.showNotifications.set(s.showNotifications.value());
    // A memory-only setting changes in memory but adds nothing to the file.
    s.hotkeyRegistrationFailed.set(true);
    s.didCompleteFirstLaunch.set(s.didCompleteFirstLaunch.value());
    EXPECT_EQ(SettingsFiles::read(files.domain()), written);
}

TEST(AppSettingsLoad, LegacyDelayMovesOnlyWhenRecordingDelayHasNoValue) {
    struct Row {
        const char* name;
        QByteArray ini;
        CaptureDelay expected;
        const char* recordingDelayLine;
        bool delayKept;
    };
    // The legacy delay key moves into recordingDelay only when that key is absent. Any stored
    // recordingDelay, even 0 or unreadable text, keeps both keys, and a non-numeric legacy value
    // moves as 0.
    const std::vector<Row> rows = {
        {"moved", "delay=5\n", CaptureDelay::five, "recordingDelay=5", false},
        {"a stored 0 is a value", "recordingDelay=0\ndelay=5\n", CaptureDelay::none, "recordingDelay=0", true},
        {"unreadable text is a value", "recordingDelay=soon\ndelay=5\n", CaptureDelay::none, "recordingDelay=soon",
         true},
        {"a non-numeric legacy delay moves as 0", "delay=ten\n", CaptureDelay::none, "recordingDelay=0", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SettingsFiles files;
        SettingsFiles::write(files.domain(), "[General]\n" + row.ini);
        EXPECT_EQ(files.load()->recordingDelay.value(), row.expected);
        const QStringList lines = files.storedLines();
        EXPECT_TRUE(lines.contains(QString::fromUtf8(row.recordingDelayLine))) << lines.join(u' ').toStdString();
        // Counts the lines that start with delay=: 0 when the key moved, 1 when it was kept.
        EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^delay="))).size(), row.delayKept ? 1 : 0);
    }
}

TEST(AppSettingsMigration, CopiesWhatTheUserLacks) {
    struct Row {
        const char* name;
        std::optional<QByteArray> former; // nullopt: no former file
        QByteArray current;
        Snapshot expected;
    };
    // An expected Snapshot names only the fields that differ from a fresh store; {} means every
    // default.
    const std::vector<Row> rows = {
        {"former settings arrive, registered defaults do not hide them",
         "autoSave=false\nhotkey=controlShift4\n",
         "",
         {.hotkey = HotkeyPreset::controlShift4, .autoSave = false}},
        {"keys the user has are kept",
         "hotkey=controlShift4\nlastMode=window\n",
         "hotkey=commandShift5\n",
         {.lastMode = CaptureMode::window, .hotkey = HotkeyPreset::commandShift5}},
        {"copied already", "autoSave=false\n", "migratedFromTavelin=true\n", {}},
        {"no former file", std::nullopt, "", {}},
        {"the former's own mark does not undo ours",
         "migratedFromTavelin=false\nautoCopy=false\n",
         "",
         {.autoCopy = false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SettingsFiles files;
        if (row.former) SettingsFiles::write(files.former(), "[General]\n" + *row.former);
        // Empty current text means no file of our own at all, not an empty one.
        if (!row.current.isEmpty()) SettingsFiles::write(files.domain(), "[General]\n" + row.current);
        EXPECT_EQ(snapshot(*files.load()), row.expected);
        // Every row ends with the mark set, even when no former file exists or the former file has
        // its own mark set to false.
        EXPECT_TRUE(files.storedLines().contains(QStringLiteral("migratedFromTavelin=true")));
    }
}

TEST(AppSettingsMigration, CopiesEveryKeyUnchangedOnceAndLeavesTheFormerFile) {
    SettingsFiles files;
    // Holds a quoted value with a comma, a second group and a typed value, so any key the store
    // does not declare must also be copied verbatim.
    const QByteArray former = "[General]\nautoSave=false\ncustom=\"a, value\"\ndidCompleteFirstLaunch=true\n\n"
                              "[window]\nsize=@Size(640 480)\n";
    SettingsFiles::write(files.former(), former);

    EXPECT_FALSE(files.load()->autoSave.value());
    // Migration leaves the former file exactly as it was.
    EXPECT_EQ(SettingsFiles::read(files.former()), former);
    const QStringList lines = files.storedLines();
    for (const char* line :
         {"autoSave=false", "custom=\"a, value\"", "size=@Size(640 480)", "migratedFromTavelin=true"})
        EXPECT_TRUE(lines.contains(QString::fromUtf8(line))) << line;
    // The [window] header is checked on the raw bytes, because storedLines() drops headers.
    EXPECT_TRUE(SettingsFiles::read(files.domain()).contains("[window]"));

    // A later load copies nothing more, even if the former file changed.
    SettingsFiles::write(files.former(), "[General]\nautoCopy=false\nhotkey=controlShift4\n");
    const std::unique_ptr<AppSettings> again = files.load();
    EXPECT_TRUE(again->autoCopy.value());
    EXPECT_EQ(again->hotkey.value(), HotkeyPreset::commandShift4);
    // didCompleteFirstLaunch, copied on the first load, is still read from our own file.
    EXPECT_TRUE(again->didCompleteFirstLaunch.value());
    EXPECT_EQ(files.storedLines(), lines);
}

// The four bools read true from registered defaults, yet only the mark is written.
TEST(AppSettingsStore, RegisteredDefaultsAreNeverWritten) {
    SettingsFiles files;
    const std::unique_ptr<AppSettings> settings = files.load();
    EXPECT_TRUE(settings->autoCopy.value() && settings->autoSave.value() && settings->openEditorAfterCapture.value() &&
                settings->showNotifications.value());
    EXPECT_EQ(files.storedLines(), QStringList{QStringLiteral("migratedFromTavelin=true")});

    // Assigning one value adds that one key and nothing else.
    settings->hotkey.set(HotkeyPreset::controlShift4);
    EXPECT_EQ(files.storedLines(),
              (QStringList{QStringLiteral("hotkey=controlShift4"), QStringLiteral("migratedFromTavelin=true")}));
}

TEST(AppSettingsStore, AnAssignedFolderIsKeptAbsolute) {
    SettingsFiles files;
    const std::unique_ptr<AppSettings> settings = files.load();
    // A relative folder is resolved against the current folder when it is set, and it reads back
    // the same after a restart.
    settings->saveFolder.set(QStringLiteral("Shots"));
    EXPECT_EQ(settings->saveFolder.value(), QDir::currentPath() + QStringLiteral("/Shots"));
    EXPECT_EQ(files.load()->saveFolder.value(), QDir::currentPath() + QStringLiteral("/Shots"));

    // Clearing the folder goes back to the default one.
    settings->saveFolder.set(QString());
    EXPECT_EQ(snapshot(*settings).saveFolder, QStringLiteral("default"));
    EXPECT_EQ(snapshot(*files.load()).saveFolder, QStringLiteral("default"));
}

TEST(AppSettingsStore, AReadOnlyFolderKeepsTheValueInMemoryAndLogsOnce) {
    SettingsFiles files;
    const std::unique_ptr<AppSettings> settings = files.load();
    // Holds the migration mark written by the load, as a baseline for what a failed save must not
    // change.
    const QByteArray before = SettingsFiles::read(files.domain());
    LogCapture log;
    int announced = 0;
    QObject::connect(&settings->hotkey, &SettingSignal::changed, [&announced] { ++announced; });
    {
        // The folder stays read-only only inside this block.
        ReadOnlyFolder readOnly(files.folder());
        // The test is skipped when the folder cannot be made read-only, because nothing would then
        // be refused.
        if (!readOnly.readOnly()) GTEST_SKIP() << "cannot make a folder read-only here";
        // A failed save still changes the value in memory and announces it once.
        settings->hotkey.set(HotkeyPreset::controlShift4);
        EXPECT_EQ(settings->hotkey.value(), HotkeyPreset::controlShift4);
        EXPECT_EQ(announced, 1);
        ASSERT_EQ(log.lines.size(), 1u);
        // rfind from position 0 returns 0 only when the line starts with the given text, so this
        // is a prefix test.
        EXPECT_EQ(log.lines[0].rfind("Glimmerframe: couldn't save hotkey to ", 0), 0u) << log.lines[0];
        // The file is as it was: nothing half-written, no stray files beside it.
        EXPECT_EQ(SettingsFiles::read(files.domain()), before);
        // No temporary or lock files are left next to the settings file after the failed save.
        EXPECT_EQ(QDir(files.folder()).entryList(QDir::Files), QStringList{QStringLiteral("Glimmerframe.conf")});
    }
    // Writable again: the next change is saved and nothing more is logged.
    settings->autoCopy.set(false);
    // The log still holds one line, so a later successful save logs nothing.
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(files.storedLines().contains(QStringLiteral("autoCopy=false")));
}

TEST(AppSettingsShared, LivesInTheUsersConfigFolder) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Both variables stay set for the rest of the process, so the shared store computes its paths
    // inside the temporary home.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    SettingsFiles::write(home.filePath(QStringLiteral("config/quorvex/Tavelin.conf")),
                         "[General]\nhotkey=commandShift5\n");

    AppSettings& settings = testSettings();
    // Two calls return the same object.
    EXPECT_EQ(&settings, &testSettings());
    EXPECT_EQ(settings.domainFile(), home.filePath(QStringLiteral("config/quorvex/Glimmerframe.conf")));
    // The hotkey comes from the former file placed in the same config folder, so the shared store
    // migrates too.
    EXPECT_EQ(settings.hotkey.value(), HotkeyPreset::commandShift5);
    EXPECT_EQ(settings.saveFolder.value(), home.path() + QStringLiteral("/Pictures/Screenshots"));
    settings.recordingDelay.set(CaptureDelay::five);
    EXPECT_TRUE(SettingsFiles::read(settings.domainFile()).contains("recordingDelay=5"));
}

} // namespace

// A hand-edited save folder that would not read as it was written (quotation
// marks the file format drops, bytes that are not text) is refused with a
// message, never taken as another folder; the file keeps what the user wrote.
TEST(AppSettingsStore, AFolderThatWouldNotReadAsWrittenIsRefused) {
    // Quotes the file format would drop, bytes that are not text, and two quoted parts side by
    // side.
    const QByteArray refused[] = {
        "/tmp/shots \"q\" here",
        "/tmp/shots\xff\xfe",
        "\"/tmp/a\" \"b\"",
    };
    for (const QByteArray& written : refused) {
        SettingsFiles files;
        // The mark is already set, so no migration touches the file before the folder is read.
        const QByteArray contents = "[General]\nmigratedFromTavelin=true\nsaveFolder=" + written + "\n";
        SettingsFiles::write(files.domain(), contents);
        LogCapture log;
        const std::unique_ptr<AppSettings> settings = files.load();
        EXPECT_EQ(settings->saveFolder.value(), AppSettings::defaultSaveFolder()) << written.toStdString();
        // The refusal is kept as a message that names the save folder, besides falling back to the
        // default folder.
        EXPECT_TRUE(settings->saveFolderProblem().contains("save folder")) << written.toStdString();
        EXPECT_GT(log.count("is not used"), 0) << written.toStdString();
        // The refused text is left in the file as the user wrote it.
        EXPECT_EQ(SettingsFiles::read(files.domain()), contents) << "the file is left as written";
        settings->saveFolder.set(QStringLiteral("/tmp/chosen"));
        // Setting a folder clears the message.
        EXPECT_TRUE(settings->saveFolderProblem().isEmpty()) << "a folder chosen since replaces it";
    }
    // What the file's own writing produces still reads, quotes and all.
    SettingsFiles files;
    // Quotes escaped inside a quoted value are read back as quotes, so /tmp/say "hi", ok is
    // accepted with no message.
    SettingsFiles::write(files.domain(), "[General]\nsaveFolder=\"/tmp/say \\\"hi\\\", ok\"\n");
    const std::unique_ptr<AppSettings> settings = files.load();
    EXPECT_EQ(settings->saveFolder.value(), QStringLiteral("/tmp/say \"hi\", ok"));
    EXPECT_TRUE(settings->saveFolderProblem().isEmpty()) << settings->saveFolderProblem().toStdString();
}
