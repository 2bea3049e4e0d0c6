#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Where a file handed to the program opens: movies in the recording result
// window, everything else in the editor. Used for files on the command line,
// files sent by a second start, and clicks on notifications. One instance,
// made by the program's composition root; main thread only.
class FileRouter {
public:
    enum class Destination {
        recordingResult,
        editor
    };

    // "mp4", "mov" and "m4v" in any letter case go to the result window.
    static Destination destinationFor(const QString& path);

    // Opens files that go to one destination, in the order given; it gets
    // every such file of one request at once, so that failures can be told
    // together. Names are the system's bytes (a name need not be UTF-8).
    using Handler = std::function<void(const QList<QByteArray>& localPaths)>;

    // Set by the program's wiring; until a window exists for a destination
    // the file is only logged.
    void setHandlers(Handler recordingResult, Handler editor);

    // Opens path at its destination.
    void open(const QString& path) const;
    // Opens files handed over together: each destination's handler is called
    // once with its files, in their order.
    void open(const QStringList& paths) const;
    // The same for names as the system's bytes.
    void openLocal(const QList<QByteArray>& localPaths) const;

private:
    Handler recordingResult_;
    Handler editor_;
};
