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
            QSettings stored(config.path() + QStringLiteral("/quorvex/Glimmerframe.conf"), QSettings::IniFormat);
            for (auto it = settings.constBegin(); it != settings.constEnd(); ++it) stored.setValue(it.key(), it.value());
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

    void start(const QStringList& arguments = {}) {
        process.start(qEnvironmentVariable("GLIMMERFRAME_PROGRAM"), arguments);
    }

    // What the program has logged so far (its standard error).
    QString log() {
        logText += QString::fromUtf8(process.readAllStandardError());
        return logText;
    }
};
