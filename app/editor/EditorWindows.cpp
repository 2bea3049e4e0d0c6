#include "app/editor/EditorWindows.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/editor/EditorDocument.h"
#include "app/editor/EditorWindow.h"
#include "app/editor/EditorWindowController.h"
#include "app/services/Alerts.h"
#include "app/services/AppActivation.h"
#include "app/services/AppSettings.h"
#include "app/services/ImageLoader.h"
#include "app/services/OutputManager.h"
#include "platform/SystemLog.h"

namespace {

QString normalizedPath(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// Memory budgets for load(): read the memory available when loading, or none.
constexpr qint64 budgetOfTheMoment = -2;
constexpr qint64 noBudget = -1;

// Taken at both ends of each hand-over between the main thread and a load's
// worker (the request to the pool, the result to the receiver). Qt's queues
// carry them, and their locking is invisible to ThreadSanitizer; this lock
// states the order for it. Not a member: taking it must read nothing that
// was handed over. Held only for moments, never while decoding.
std::mutex& handOverMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

EditorWindows::EditorWindows(AppSettings& settings, const MainMenu& menu) : settings_(settings), menu_(menu) {}

// Editors still open when the program ends go with it.
EditorWindows::~EditorWindows() {
    // Loads still running post to receiver_: they end before it goes.
    pool_.waitForDone();
    for (EditorWindowController* controller : std::vector(open_)) delete controller;
}

EditorWindowController& EditorWindows::present(std::unique_ptr<EditorDocument> document,
                                               const std::optional<Screen>& screen) {
    auto* controller = new EditorWindowController(*this, std::move(document), screen);
    open_.push_back(controller);
    AppActivation::windowOpened();
    controller->window().show();
    controller->window().raise();
    controller->window().activateWindow();
    return *controller;
}

void EditorWindows::presentCapture(const QImage& image, double pixelScale, const QString& savedPath,
                                   const std::optional<Screen>& screen) {
    std::optional<QString> file;
    if (!savedPath.isEmpty()) file = savedPath;
    auto document = std::make_unique<EditorDocument>(image, pixelScale, file);
    // The capture went to the clipboard with it when automatic copying is on.
    if (settings_.autoCopy.value()) document->markCopied();
    present(std::move(document), screen);
}

void EditorWindows::open(const QString& fileURL) { open(QStringList{fileURL}); }

void EditorWindows::open(const QStringList& fileURLs) {
    QList<QByteArray> localPaths;
    localPaths.reserve(fileURLs.size());
    for (const QString& fileURL : fileURLs) localPaths << QFile::encodeName(fileURL);
    openLocal(localPaths);
}

void EditorWindows::openLocal(const QList<QByteArray>& localPaths) {
    // One request opens a bounded number of files; the rest are counted, not opened.
    const qsizetype tried = std::min<qsizetype>(localPaths.size(), maxFilesPerRequest);
    const qsizetype notTried = localPaths.size() - tried;
    QList<QByteArray> toLoad;
    for (qsizetype index = 0; index < tried; ++index)
        if (!raiseEditorFor(normalizedPath(QFile::decodeName(localPaths[index])))) toLoad << localPaths[index];
    if (toLoad.isEmpty()) {
        if (notTried > 0) reportUnopened({}, {}, notTried);
        return;
    }
    load(toLoad, budgetOfTheMoment, notTried);
}

bool EditorWindows::raiseEditorFor(const QString& path) {
    for (EditorWindowController* controller : open_) {
        const auto& file = controller->document().fileURL();
        if (file && normalizedPath(*file) == path) {
            EditorWindow& window = controller->window();
            if (window.isMinimized()) window.showNormal();
            window.raise();
            window.activateWindow();
            return true;
        }
    }
    return false;
}

void EditorWindows::load(const QList<QByteArray>& localPaths, qint64 memoryBudget, qsizetype notTried) {
    ++loading_;
    const std::lock_guard request(handOverMutex());
    // Worker thread: reads and decodes, touching nothing of ours but the
    // receiver it posts to, which outlives the pool.
    pool_.start([this, localPaths, memoryBudget, notTried] {
        // Taken once, after the request was handed over (see handOverMutex()).
        std::unique_lock(handOverMutex()).unlock();
        // Half of what is available now, read here, off the main thread.
        const qint64 budget = memoryBudget == budgetOfTheMoment ? ImageLoader::memoryBudget() : memoryBudget;
        std::vector<ImageLoader::Result> results;
        results.reserve(std::size_t(localPaths.size()));
        for (const QByteArray& localPath : localPaths) results.push_back(ImageLoader::load(localPath, budget));
        const std::lock_guard posting(handOverMutex());
        // Main thread: opens the windows in the order given and tells the failures together.
        QMetaObject::invokeMethod(
            &receiver_,
            [this, localPaths, results = std::move(results), notTried]() mutable {
                // Taken once, after the result was handed over.
                std::unique_lock(handOverMutex()).unlock();
                --loading_;
                QStringList names, reasons;
                for (qsizetype index = 0; index < localPaths.size(); ++index) {
                    ImageLoader::Result& result = results[std::size_t(index)];
                    const QByteArray& localPath = localPaths[index];
                    if (result.image) {
                        presentFile(localPath, std::move(*result.image));
                        continue;
                    }
                    SystemLog::write("couldn't open " + localPath.toStdString() + ": " + result.error.toStdString());
                    if (result.memoryNeeded > 0) {
                        askToOpenLarge(localPath, result.error);
                        continue;
                    }
                    names << ImageLoader::displayName(localPath);
                    reasons << result.error;
                }
                if (!names.isEmpty() || notTried > 0) reportUnopened(names, reasons, notTried);
            },
            Qt::QueuedConnection);
    });
}

void EditorWindows::presentFile(const QByteArray& localPath, LoadedImage loaded) {
    const QString path = normalizedPath(QFile::decodeName(localPath));
    // Asked for twice while it was read: the first window serves both.
    if (raiseEditorFor(path)) return;
    std::optional<Screen> screen = Screen::containing(Screen::mouseLocation());
    if (!screen) screen = Screen::main();
    // A file is shown at one image pixel per device pixel of the screen it opens on, whatever
    // print resolution it carries (a 300 dpi scan is not shown at a quarter of its pixels);
    // our own captures, tagged by their scale, so come out as they were on their screen.
    const double scale = screen ? screen->backingScaleFactor : 1;
    // A name the system's bytes cannot spell as text is opened, but saving
    // asks for a name: no other file is written in its place.
    const bool spelledAsText = QFile::encodeName(QFile::decodeName(localPath)) == localPath;
    EditorWindowController& editor =
        present(std::make_unique<EditorDocument>(std::move(loaded.image), scale,
                                                 spelledAsText ? std::optional(path) : std::nullopt),
                screen);
    // Its name as far as it reads, with a replacement character for the rest.
    if (!spelledAsText) editor.window().setWindowTitle(ImageLoader::displayName(localPath));
}

void EditorWindows::askToOpenLarge(const QByteArray& localPath, const QString& reason) {
    const QString name = ImageLoader::displayName(localPath);
    Alerts::show({QStringLiteral("Open “%1”?").arg(name),
                  reason + QStringLiteral(" That is more than half of the memory free now; the computer may slow "
                                          "down while it is open."),
                  {QStringLiteral("Open Anyway"), QStringLiteral("Cancel")}},
                 [this, localPath](int chosen) {
                     if (chosen == 0) load({localPath}, noBudget, 0);
                 });
}

void EditorWindows::reportUnopened(const QStringList& names, const QStringList& reasons, qsizetype notTried) {
    unopenedNames_ << names;
    unopenedReasons_ << reasons;
    unopenedNotTried_ += notTried;
    // One alert at a time: what fails while it is up waits for the next one.
    if (alertShown_) return;
    alertShown_ = true;
    const QStringList shownNames = std::exchange(unopenedNames_, {});
    QStringList shownReasons = std::exchange(unopenedReasons_, {});
    const qsizetype shownNotTried = std::exchange(unopenedNotTried_, 0);
    if (shownNotTried > 0)
        shownReasons << QStringLiteral("%1 more files were not opened: at most %2 open at once.")
                            .arg(shownNotTried)
                            .arg(maxFilesPerRequest);
    const qsizetype count = shownNames.size() + shownNotTried;
    const QString message = count == 1 && shownNames.size() == 1 ? QStringLiteral("Couldn't open ") + shownNames.first()
                                                                 : QStringLiteral("Couldn't open %1 files").arg(count);
    // Shown without a loop of its own: nothing waits for the person to answer.
    Alerts::show({message, shownReasons.join(u'\n'), {QStringLiteral("OK")}}, [this](int) {
        alertShown_ = false;
        if (!unopenedNames_.isEmpty() || unopenedNotTried_ > 0) reportUnopened({}, {}, 0);
    });
}

void EditorWindows::closed(EditorWindowController* controller) {
    open_.erase(std::remove(open_.begin(), open_.end(), controller), open_.end());
    AppActivation::windowClosed();
}
