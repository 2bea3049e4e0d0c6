#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>

#include "app/services/InstanceName.h"

// One running instance per user session. The first process owns the session
// bus name com.quorvex.Glimmerframe and serves /com/quorvex/Glimmerframe; a
// later start hands its request to that process and exits.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.quorvex.Glimmerframe")

public:
    static constexpr const char* serviceName = InstanceName::service;
    static constexpr const char* objectPath = InstanceName::path;

    enum class Role {
        primary,   // we own the name and serve requests
        forwarded, // another instance runs and took our request
        failed,    // another instance runs but did not answer
        busy,      // another instance runs and refused the capture: it is busy with one
        alone      // no session bus: we run without the check
    };

    explicit SingleInstance(QObject* parent = nullptr);

    // What a start asks of the running instance.
    struct Request {
        QList<QByteArray> files; // absolute paths, as the system's bytes
        QString captureMode;     // a capture mode's identifier, or empty
        bool showToolbar = false;
    };

    // Claims the name, or forwards the request (a re-open when it asks for
    // nothing) to the instance that holds it. Each forwarded call waits at most
    // forwardTimeoutMs for the running instance.
    Role start(const Request& request);

    // Hands the request to a running instance, if one holds the name, over a
    // connection of its own that is closed again before returning; nothing
    // when none runs (or there is no bus), and start() then decides. Needs
    // only a QCoreApplication: a later start spares itself the toolkit. Main
    // thread.
    static std::optional<Role> handOver(const Request& request);

    // What says whether the program is busy with a capture; while it is, a
    // capture or toolbar request is refused (and its sender told so) rather
    // than carried out later on a changed screen. Set by the composition root.
    void setBusy(std::function<bool()> busy) { busy_ = std::move(busy); }

    // Gives up the name while this process winds down, so that a new instance
    // started in the meantime becomes the running one.
    static void releaseName();

    static constexpr int forwardTimeoutMs = InstanceName::answerTimeoutMs;

public Q_SLOTS: // served over D-Bus, on the main thread; each answers at once
                // and emits its signal on a later turn of the event loop
    Q_SCRIPTABLE void Reopen();
    // Names as the system's bytes ("aay"): any file name travels as it is.
    Q_SCRIPTABLE void OpenLocalFiles(const QByteArrayList& paths);
    // The same with names as text, for callers that send strings.
    Q_SCRIPTABLE void OpenFiles(const QStringList& paths);
    // Each answers whether it was taken: false when busy with a capture.
    Q_SCRIPTABLE bool Capture(const QString& mode);
    Q_SCRIPTABLE bool ShowToolbar();

Q_SIGNALS:
    void reopenRequested();
    void openFilesRequested(const QList<QByteArray>& paths);
    void captureRequested(const QString& mode);
    void toolbarRequested();

private:
    static Role forward(QDBusConnection& bus, const Request& request);
    std::function<bool()> busy_;
};
