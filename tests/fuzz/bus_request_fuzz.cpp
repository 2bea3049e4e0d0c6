// The running instance's bus methods on arbitrary arguments, as a caller on
// the session bus could send them, through to the file routing: names arrive
// as the bytes sent, and a capture request carries its mode unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>

#include "app/services/FileRouter.h"
#include "app/services/SingleInstance.h"
#include "platform/SystemLog.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication application(*argc, *argv);
    SystemLog::setSink([](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool busy = data[0] & 1;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QByteArrayList paths = input.split('\0');
    const QString mode = QString::fromUtf8(paths.takeLast());

    SingleInstance instance;
    instance.setBusy([busy] { return busy; });
    FileRouter files;
    QByteArrayList routed;
    files.setHandlers([&](const QByteArrayList& group) { routed += group; },
                      [&](const QByteArrayList& group) { routed += group; });
    QObject::connect(&instance, &SingleInstance::openFilesRequested,
                     [&](const QByteArrayList& localPaths) { files.openLocal(localPaths); });
    int captures = 0;
    QObject::connect(&instance, &SingleInstance::captureRequested, [&](const QString& asked) {
        if (asked != mode) std::abort();
        ++captures;
    });

    instance.OpenLocalFiles(paths);
    if (instance.Capture(mode) == busy) std::abort();
    QCoreApplication::processEvents();
    if (captures != (busy ? 0 : 1)) std::abort();
    // Every name reaches a destination as the bytes sent.
    QByteArrayList sorted = routed, sent = paths;
    std::sort(sorted.begin(), sorted.end());
    std::sort(sent.begin(), sent.end());
    if (sorted != sent) std::abort();

    // The same names sent as text arrive as text spells them.
    routed.clear();
    QStringList names;
    for (const QByteArray& path : paths) names << QString::fromUtf8(path);
    instance.OpenFiles(names);
    QCoreApplication::processEvents();
    if (routed.size() != paths.size()) std::abort();
    for (qsizetype at = 0; at < names.size(); ++at)
        if (!routed.contains(QFile::encodeName(names[at]))) std::abort();
    return 0;
}
