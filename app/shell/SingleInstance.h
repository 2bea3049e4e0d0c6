#pragma once

#include <QObject>
#include <QStringList>

// One running instance per user session. The first process owns the session
// bus name com.quorvex.Glimmerframe and serves /com/quorvex/Glimmerframe; a
// later start hands its request to that process and exits.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.quorvex.Glimmerframe")

public:
    static constexpr const char* serviceName = "com.quorvex.Glimmerframe";
    static constexpr const char* objectPath = "/com/quorvex/Glimmerframe";

    enum class Role {
        primary,   // we own the name and serve requests
        forwarded, // another instance runs and took our request
        failed,    // another instance runs but did not answer
        alone      // no session bus: we run without the check
    };

    explicit SingleInstance(QObject* parent = nullptr);

    // Claims the name, or forwards files (absolute paths) or a re-open request
    // to the instance that holds it.
    Role start(const QStringList& files);

public Q_SLOTS: // served over D-Bus
    Q_SCRIPTABLE void Reopen();
    Q_SCRIPTABLE void OpenFiles(const QStringList& paths);

Q_SIGNALS:
    void reopenRequested();
    void openFilesRequested(const QStringList& paths);
};
