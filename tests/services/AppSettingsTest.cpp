#include "app/services/AppSettings.h"

#include <memory>
#include <optional>
#include <ostream>
#include <string>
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

namespace {

// A temporary configuration folder holding the application's and the former
// application's INI files.
class SettingsFiles {
public:
    SettingsFiles() { EXPECT_TRUE(root_.isValid()); }

    QString folder() const { return root_.filePath(QStringLiteral("quorvex")); }
    QString domain() const { return folder() + QStringLiteral("/Glimmerframe.conf"); }
    QString former() const { return folder() + QStringLiteral("/Tavelin.conf"); }

    static void write(const QString& file, const QByteArray& ini) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(ini);
    }

    static QByteArray read(const QString& file) {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    // The key=value lines of the application's file as written, sorted.
    QStringList storedLines() const {
        QStringList lines;
        for (const QString& line : QString::fromUtf8(read(domain())).split(u'\n')) {
            const QString trimmed = line.trimmed();
            if (!trimmed.isEmpty() && !trimmed.startsWith(u'[')) lines << trimmed;
        }
        lines.sort();
        return lines;
    }

    std::unique_ptr<AppSettings> load() const { return std::make_unique<AppSettings>(domain(), former()); }

private:
    QTemporaryDir root_;
};

// Everything the store holds, to compare a load in one piece.
struct Snapshot {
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

    bool operator==(const Snapshot&) const = default;
};

void PrintTo(const Snapshot& s, std::ostream* out) {
    *out << "{lastMode " << s.lastMode.rawValue() << ", target " << s.lastRecordTarget.rawValue() << ", delay "
         << s.recordingDelay.rawValue() << ", hotkey " << s.hotkey.rawValue() << ", saveFolder "
         << s.saveFolder.toStdString() << ", autoCopy " << s.autoCopy << ", autoSave " << s.autoSave << ", openEditor "
         << s.openEditorAfterCapture << ", notifications " << s.showNotifications << ", registrationFailed "
         << s.hotkeyRegistrationFailed << "}";
}

Snapshot snapshot(const AppSettings& settings) {
    const QString expectedDefault = QDir::homePath() + QStringLiteral("/Pictures/Screenshots");
    return {settings.lastMode(),
            settings.lastRecordTarget(),
            settings.recordingDelay(),
            settings.hotkey(),
            settings.saveFolder() == expectedDefault ? QStringLiteral("default") : settings.saveFolder(),
            settings.autoCopy(),
            settings.autoSave(),
            settings.openEditorAfterCapture(),
            settings.showNotifications(),
            settings.hotkeyRegistrationFailed()};
}

TEST(AppSettingsLoad, StoredValuesAndFallbacks) {
    struct Row {
        const char* name;
        QByteArray ini;
        Snapshot expected;
    };
    const std::vector<Row> rows = {
        {"fresh user", "", {}},
        {"a stored record is never the remembered mode", "lastMode=record\n", {}},
        {"window mode and target",
         "lastMode=window\nlastRecordTarget=window\n",
         {.lastMode = CaptureMode::window, .lastRecordTarget = RecordTarget::window}},
        {"delay 10, fullscreen target, other preset",
         "recordingDelay=10\nlastRecordTarget=fullscreen\nhotkey=controlShift4\n",
         {.lastRecordTarget = RecordTarget::fullscreen,
          .recordingDelay = CaptureDelay::ten,
          .hotkey = HotkeyPreset::controlShift4}},
        {"delay 4 is no delay", "recordingDelay=4\n", {}},
        {"unknown values fall back",
         "lastMode=Window\nlastRecordTarget=screen\nrecordingDelay=soon\nhotkey=cmdShift4\nautoCopy=maybe\n"
         "hotkeyRegistrationFailed=true\n",
         {}},
        {"booleans stored off",
         "autoCopy=false\nautoSave=false\nopenEditorAfterCapture=false\nshowNotifications=false\n",
         {.autoCopy = false, .autoSave = false, .openEditorAfterCapture = false, .showNotifications = false}},
        {"empty save folder is the default", "saveFolder=\n", {}},
        {"a missing folder is used unchanged",
         "saveFolder=/nowhere/Shots\n",
         {.saveFolder = QStringLiteral("/nowhere/Shots")}},
        {"quoted folder with a comma",
         "saveFolder=\"/tmp/My Shots, 2024\"\n",
         {.saveFolder = QStringLiteral("/tmp/My Shots, 2024")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SettingsFiles files;
        if (!row.ini.isEmpty()) SettingsFiles::write(files.domain(), "[General]\n" + row.ini);
        EXPECT_EQ(snapshot(*files.load()), row.expected);
    }
}

TEST(AppSettingsLoad, LegacyDelayMovesOnlyWhenRecordingDelayHasNoValue) {
    struct Row {
        const char* name;
        QByteArray ini;
        CaptureDelay expected;
        const char* recordingDelayLine;
        bool delayKept;
    };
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
        EXPECT_EQ(files.load()->recordingDelay(), row.expected);
        const QStringList lines = files.storedLines();
        EXPECT_TRUE(lines.contains(QString::fromUtf8(row.recordingDelayLine))) << lines.join(u' ').toStdString();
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
        if (!row.current.isEmpty()) SettingsFiles::write(files.domain(), "[General]\n" + row.current);
        EXPECT_EQ(snapshot(*files.load()), row.expected);
        EXPECT_TRUE(files.storedLines().contains(QStringLiteral("migratedFromTavelin=true")));
    }
}

TEST(AppSettingsMigration, CopiesEveryKeyUnchangedOnceAndLeavesTheFormerFile) {
    SettingsFiles files;
    const QByteArray former = "[General]\nautoSave=false\ncustom=\"a, value\"\ndidCompleteFirstLaunch=true\n\n"
                              "[window]\nsize=@Size(640 480)\n";
    SettingsFiles::write(files.former(), former);

    EXPECT_FALSE(files.load()->autoSave());
    EXPECT_EQ(SettingsFiles::read(files.former()), former);
    const QStringList lines = files.storedLines();
    for (const char* line :
         {"autoSave=false", "custom=\"a, value\"", "size=@Size(640 480)", "migratedFromTavelin=true"})
        EXPECT_TRUE(lines.contains(QString::fromUtf8(line))) << line;
    EXPECT_TRUE(SettingsFiles::read(files.domain()).contains("[window]"));

    // A later load copies nothing more, even if the former file changed.
    SettingsFiles::write(files.former(), "[General]\nautoCopy=false\nhotkey=controlShift4\n");
    const std::unique_ptr<AppSettings> again = files.load();
    EXPECT_TRUE(again->autoCopy());
    EXPECT_EQ(again->hotkey(), HotkeyPreset::commandShift4);
    EXPECT_TRUE(again->didCompleteFirstLaunch());
    EXPECT_EQ(files.storedLines(), lines);
}

TEST(AppSettingsStore, RegisteredDefaultsAreNeverWritten) {
    SettingsFiles files;
    const std::unique_ptr<AppSettings> settings = files.load();
    EXPECT_TRUE(settings->autoCopy() && settings->autoSave() && settings->openEditorAfterCapture() &&
                settings->showNotifications());
    EXPECT_EQ(files.storedLines(), QStringList{QStringLiteral("migratedFromTavelin=true")});

    settings->setHotkey(HotkeyPreset::controlShift4);
    EXPECT_EQ(files.storedLines(),
              (QStringList{QStringLiteral("hotkey=controlShift4"), QStringLiteral("migratedFromTavelin=true")}));
}

TEST(AppSettingsStore, EverySetterWritesItsStoredFormAtOnce) {
    SettingsFiles files;
    const std::unique_ptr<AppSettings> settings = files.load();
    settings->setLastMode(CaptureMode::freeform);
    settings->setLastRecordTarget(RecordTarget::fullscreen);
    settings->setRecordingDelay(CaptureDelay::five);
    settings->setHotkey(HotkeyPreset::commandOptionShift4);
    settings->setSaveFolder(QStringLiteral("/tmp/My Shots, 2024"));
    settings->setAutoCopy(false);
    settings->setAutoSave(false);
    settings->setOpenEditorAfterCapture(false);
    settings->setShowNotifications(false);
    settings->setHotkeyRegistrationFailed(true);
    settings->setDidCompleteFirstLaunch(true);

    const QStringList lines = files.storedLines();
    for (const char* line : {"lastMode=freeform", "lastRecordTarget=fullscreen", "recordingDelay=5",
                             "hotkey=commandOptionShift4", "autoCopy=false", "autoSave=false",
                             "openEditorAfterCapture=false", "showNotifications=false", "didCompleteFirstLaunch=true"})
        EXPECT_TRUE(lines.contains(QString::fromUtf8(line))) << line;
    EXPECT_TRUE(lines.filter(QStringLiteral("hotkeyRegistrationFailed")).isEmpty());

    // A second store over the same file (a restart) reads it all back.
    const std::unique_ptr<AppSettings> reloaded = files.load();
    Snapshot expected{.lastMode = CaptureMode::freeform,
                      .lastRecordTarget = RecordTarget::fullscreen,
                      .recordingDelay = CaptureDelay::five,
                      .hotkey = HotkeyPreset::commandOptionShift4,
                      .saveFolder = QStringLiteral("/tmp/My Shots, 2024"),
                      .autoCopy = false,
                      .autoSave = false,
                      .openEditorAfterCapture = false,
                      .showNotifications = false};
    EXPECT_EQ(snapshot(*reloaded), expected);
    EXPECT_TRUE(reloaded->didCompleteFirstLaunch());

    // Clearing the folder goes back to the default one.
    reloaded->setSaveFolder(QString());
    EXPECT_EQ(snapshot(*files.load()).saveFolder, QStringLiteral("default"));
}

TEST(AppSettingsStore, EveryAssignmentIsAnnouncedWithTheNewValue) {
    SettingsFiles files;
    const std::unique_ptr<AppSettings> settings = files.load();
    AppSettings* s = settings.get();
    std::vector<std::string> heard;
    auto hear = [&heard](const char* name, const std::string& value, const std::string& held) {
        heard.push_back(std::string(name) + "=" + value);
        EXPECT_EQ(value, held) << name << ": the store already holds the value it announces";
    };
    auto text = [](bool on) { return std::string(on ? "true" : "false"); };
    QObject::connect(s, &AppSettings::lastModeChanged, [&](CaptureMode v) {
        hear("lastMode", std::string(v.rawValue()), std::string(s->lastMode().rawValue()));
    });
    QObject::connect(s, &AppSettings::lastRecordTargetChanged, [&](RecordTarget v) {
        hear("lastRecordTarget", std::string(v.rawValue()), std::string(s->lastRecordTarget().rawValue()));
    });
    QObject::connect(s, &AppSettings::recordingDelayChanged, [&](CaptureDelay v) {
        hear("recordingDelay", std::to_string(v.rawValue()), std::to_string(s->recordingDelay().rawValue()));
    });
    QObject::connect(s, &AppSettings::hotkeyChanged, [&](HotkeyPreset v) {
        hear("hotkey", std::string(v.rawValue()), std::string(s->hotkey().rawValue()));
    });
    QObject::connect(s, &AppSettings::saveFolderChanged,
                     [&](const QString& v) { hear("saveFolder", v.toStdString(), s->saveFolder().toStdString()); });
    QObject::connect(s, &AppSettings::autoCopyChanged, [&](bool v) { hear("autoCopy", text(v), text(s->autoCopy())); });
    QObject::connect(s, &AppSettings::autoSaveChanged, [&](bool v) { hear("autoSave", text(v), text(s->autoSave())); });
    QObject::connect(s, &AppSettings::openEditorAfterCaptureChanged,
                     [&](bool v) { hear("openEditorAfterCapture", text(v), text(s->openEditorAfterCapture())); });
    QObject::connect(s, &AppSettings::showNotificationsChanged,
                     [&](bool v) { hear("showNotifications", text(v), text(s->showNotifications())); });
    QObject::connect(s, &AppSettings::hotkeyRegistrationFailedChanged,
                     [&](bool v) { hear("hotkeyRegistrationFailed", text(v), text(s->hotkeyRegistrationFailed())); });

    // Same value twice: observers hear both.
    s->setLastMode(CaptureMode::window);
    s->setLastMode(CaptureMode::window);
    s->setLastRecordTarget(RecordTarget::area);
    s->setRecordingDelay(CaptureDelay::ten);
    s->setHotkey(HotkeyPreset::commandShiftS);
    s->setSaveFolder(QStringLiteral("/tmp/shots"));
    s->setAutoCopy(false);
    s->setAutoSave(true);
    s->setOpenEditorAfterCapture(false);
    s->setShowNotifications(true);
    s->setHotkeyRegistrationFailed(true);
    s->setHotkeyRegistrationFailed(true);
    s->setDidCompleteFirstLaunch(true);

    const std::vector<std::string> expected = {
        "lastMode=window",
        "lastMode=window",
        "lastRecordTarget=area",
        "recordingDelay=10",
        "hotkey=commandShiftS",
        "saveFolder=/tmp/shots",
        "autoCopy=false",
        "autoSave=true",
        "openEditorAfterCapture=false",
        "showNotifications=true",
        "hotkeyRegistrationFailed=true",
        "hotkeyRegistrationFailed=true",
    };
    EXPECT_EQ(heard, expected);
}

TEST(AppSettingsStore, AReadOnlyFolderKeepsTheValueInMemoryAndLogsOnce) {
    SettingsFiles files;
    const std::unique_ptr<AppSettings> settings = files.load();
    const QByteArray before = SettingsFiles::read(files.domain());
    LogCapture log;
    int announced = 0;
    QObject::connect(settings.get(), &AppSettings::hotkeyChanged, [&announced] { ++announced; });
    {
        ReadOnlyFolder readOnly(files.folder());
        if (!readOnly.readOnly()) GTEST_SKIP() << "cannot make a folder read-only here";
        settings->setHotkey(HotkeyPreset::controlShift4);
        EXPECT_EQ(settings->hotkey(), HotkeyPreset::controlShift4);
        EXPECT_EQ(announced, 1);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].rfind("Glimmerframe: couldn't save hotkey to ", 0), 0u) << log.lines[0];
        // The file is as it was: nothing half-written, no stray files beside it.
        EXPECT_EQ(SettingsFiles::read(files.domain()), before);
        EXPECT_EQ(QDir(files.folder()).entryList(QDir::Files), QStringList{QStringLiteral("Glimmerframe.conf")});
    }
    // Writable again: the next change is saved and nothing more is logged.
    settings->setAutoCopy(false);
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(files.storedLines().contains(QStringLiteral("autoCopy=false")));
}

TEST(AppSettingsShared, LivesInTheUsersConfigFolder) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    SettingsFiles::write(home.filePath(QStringLiteral("config/quorvex/Tavelin.conf")),
                         "[General]\nhotkey=commandShift5\n");

    AppSettings& settings = AppSettings::shared();
    EXPECT_EQ(&settings, &AppSettings::shared());
    EXPECT_EQ(settings.domainFile(), home.filePath(QStringLiteral("config/quorvex/Glimmerframe.conf")));
    EXPECT_EQ(settings.hotkey(), HotkeyPreset::commandShift5);
    EXPECT_EQ(settings.saveFolder(), home.path() + QStringLiteral("/Pictures/Screenshots"));
    settings.setRecordingDelay(CaptureDelay::five);
    EXPECT_TRUE(SettingsFiles::read(settings.domainFile()).contains("recordingDelay=5"));
}

} // namespace
