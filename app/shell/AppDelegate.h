#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

// The application's delegate: the launch sequence, re-open requests and files
// handed to the program. Exactly one exists; main thread only.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    static AppDelegate& shared();

    // The launch sequence of a normal start, in order.
    void applicationDidFinishLaunching();

    // Another start of the program without files.
    void reopen();

    // Files handed to the program, in the order given.
    void openFiles(const QStringList& paths);

    // Registers the current shortcut setting and records whether that worked.
    void registerHotkey();

    // Milliseconds since the delegate was created.
    qint64 millisecondsSinceLaunch() const { return launchDate_.elapsed(); }

    // Re-open within this time after start shows nothing.
    static constexpr qint64 reopenGraceMilliseconds = 3000;

private:
    AppDelegate();
    void completeFirstLaunch();

    QElapsedTimer launchDate_;
};
