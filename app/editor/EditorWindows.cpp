#include "app/editor/EditorWindows.h"

#include <algorithm>
#include <utility>

#include <QDir>
#include <QFileInfo>

#include "app/editor/EditorDocument.h"
#include "app/editor/EditorWindow.h"
#include "app/editor/EditorWindowController.h"
#include "app/services/Alerts.h"
#include "app/services/AppActivation.h"
#include "app/services/AppSettings.h"
#include "app/services/OutputManager.h"
#include "platform/SystemLog.h"

namespace {

QString normalizedPath(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

} // namespace

EditorWindows::EditorWindows(AppSettings& settings, const MainMenu& menu) : settings_(settings), menu_(menu) {}

// Editors still open when the program ends go with it.
EditorWindows::~EditorWindows() {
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
    QStringList names, reasons;
    for (const QString& fileURL : fileURLs) {
        const QString reason = openOne(fileURL);
        if (reason.isEmpty()) continue;
        names << QFileInfo(fileURL).fileName();
        reasons << reason;
    }
    if (!names.isEmpty()) reportUnopened(names, reasons);
}

QString EditorWindows::openOne(const QString& fileURL) {
    const QString path = normalizedPath(fileURL);
    for (EditorWindowController* controller : open_) {
        const auto& file = controller->document().fileURL();
        if (file && normalizedPath(*file) == path) {
            EditorWindow& window = controller->window();
            if (window.isMinimized()) window.showNormal();
            window.raise();
            window.activateWindow();
            return {};
        }
    }
    QString reason;
    auto loaded = OutputManager::loadImage(path, &reason);
    if (!loaded) {
        SystemLog::write("couldn't open " + path.toStdString() + ": " + reason.toStdString());
        return reason.isEmpty() ? QStringLiteral("“%1” could not be opened.").arg(QFileInfo(path).fileName()) : reason;
    }
    std::optional<Screen> screen = Screen::containing(Screen::mouseLocation());
    if (!screen) screen = Screen::main();
    // A file is shown at one image pixel per device pixel of the screen it opens on, whatever
    // print resolution it carries (a 300 dpi scan is not shown at a quarter of its pixels);
    // our own captures, tagged by their scale, so come out as they were on their screen.
    const double scale = screen ? screen->backingScaleFactor : 1;
    present(std::make_unique<EditorDocument>(std::move(loaded->image), scale, path), screen);
    return {};
}

void EditorWindows::reportUnopened(const QStringList& names, const QStringList& reasons) {
    unopenedNames_ << names;
    unopenedReasons_ << reasons;
    // The alert runs its own event loop, in which more files can arrive.
    if (alertShown_) return;
    alertShown_ = true;
    while (!unopenedNames_.isEmpty()) {
        const QStringList shownNames = std::exchange(unopenedNames_, {});
        const QStringList shownReasons = std::exchange(unopenedReasons_, {});
        const QString message = shownNames.size() == 1
                                    ? QStringLiteral("Couldn't open ") + shownNames.first()
                                    : QStringLiteral("Couldn't open %1 files").arg(shownNames.size());
        Alerts::run({message, shownReasons.join(u'\n'), {QStringLiteral("OK")}});
    }
    alertShown_ = false;
}

void EditorWindows::closed(EditorWindowController* controller) {
    open_.erase(std::remove(open_.begin(), open_.end(), controller), open_.end());
    AppActivation::windowClosed();
}
