// The settings store reading an arbitrary settings file and an arbitrary
// former application's file (migration); two NUL bytes separate them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "app/services/AppSettings.h"
#include "platform/SystemLog.h"

namespace {

QString folder;

void writeFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(contents);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication application(*argc, *argv);
    // In memory where there is a tmpfs: every load writes the file and syncs it.
    char shm[] = "/dev/shm/glimmerframe-fuzz-settings-XXXXXX";
    char tmp[] = "/tmp/glimmerframe-fuzz-settings-XXXXXX";
    char* pattern = ::mkdtemp(shm) ? shm : ::mkdtemp(tmp);
    if (!pattern) std::abort();
    folder = QString::fromLocal8Bit(pattern);
    SystemLog::setSink([](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = input.indexOf(QByteArray("\0\0", 2));
    const QString domain = folder + QStringLiteral("/Glimmerframe.conf");
    const QString former = folder + QStringLiteral("/Tavelin.conf");
    writeFile(domain, split < 0 ? input : input.left(split));
    if (split < 0)
        QFile::remove(former);
    else
        writeFile(former, input.mid(split + 2));
    {
        AppSettings settings(domain, former);
        // Whatever was stored, the store holds usable values.
        if (settings.saveFolder.value().isEmpty() || !QDir::isAbsolutePath(settings.saveFolder.value())) std::abort();
        if (!settings.saveFolderProblem().isEmpty() && settings.saveFolder.value() != AppSettings::defaultSaveFolder())
            std::abort();
    }
    // A second load reads what the first one wrote.
    AppSettings again(domain, former);
    return 0;
}
