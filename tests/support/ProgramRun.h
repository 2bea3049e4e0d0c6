#pragma once

// The program itself (GLIMMERFRAME_PROGRAM) as a process of its own, with a
// settings folder of its own so that runs never share settings. It is ended,
// if still running, when the test is done.

#include <QProcess>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

struct ProgramRun {
    QTemporaryDir config;
    QProcess process;
    QString logText;

    // The settings the run starts with; by default only the first launch is
    // done, so that no settings window opens.
    explicit ProgramRun(const QVariantMap& settings = {{QStringLiteral("didCompleteFirstLaunch"), true}}) {
        if (!settings.isEmpty()) {
            QSettings stored(settingsFile(), QSettings::IniFormat);
            for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
                stored.setValue(it.key(), it.value());
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::SeparateChannels);
    }
    ~ProgramRun() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000)) process.kill();
            process.waitForFinished(3000);
        }
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // The settings of a program that records the whole screen at once into `folder`, with `more`.
    static QVariantMap recordingSettings(const QString& folder, const QVariantMap& more = {}) {
        QVariantMap settings{{QStringLiteral("didCompleteFirstLaunch"), true},
                             {QStringLiteral("saveFolder"), folder},
                             {QStringLiteral("lastRecordTarget"), QStringLiteral("fullscreen")},
                             {QStringLiteral("recordingDelay"), 0},
                             {QStringLiteral("autoCopy"), false},
                             {QStringLiteral("showNotifications"), false}};
        settings.insert(more);
        return settings;
    }

    void start(const QStringList& arguments = {}) {
        process.start(qEnvironmentVariable("GLIMMERFRAME_PROGRAM"), arguments);
    }

    // What the program has logged so far (its standard error).
    QString log() {
        logText += QString::fromUtf8(process.readAllStandardError());
        return logText;
    }

    QString settingsFile() const { return config.path() + QStringLiteral("/quorvex/Glimmerframe.conf"); }
};

// Whether a window whose title matches the pattern (a regular expression) is on screen, as any
// X client sees it.
inline bool visibleWindowNamed(const QString& pattern) {
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern});
    return search.waitForFinished(5000) && search.exitCode() == 0 &&
           !search.readAllStandardOutput().trimmed().isEmpty();
}
