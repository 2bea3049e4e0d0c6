#include "app/services/CaptureDelivery.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include "app/services/Alerts.h"
#include "app/services/AppSettings.h"
#include "app/services/Notifier.h"
#include "app/services/OutputManager.h"
#include "core/FileNaming.h"
#include "platform/SystemLog.h"

void showFailureAlert(const QString& message, const QString& description) {
    Alerts::run({message, description, {QStringLiteral("OK")}});
}

CaptureDelivery::CaptureDelivery(AppSettings& settings, Notifier& notifier, QObject* parent)
    : QObject(parent), settings_(settings), notifier_(notifier) {}

std::optional<QString> CaptureDelivery::save(const QImage& image, double pixelScale) {
    const QString folder = settings_.saveFolder.value();
    std::optional<OutputError> error = OutputManager::ensureFolder(folder);
    QString path;
    if (!error) {
        path =
            QString::fromStdString(FileNaming::uniqueURL(folder.toStdString(), FileNaming::screenshotPrefix,
                                                         FileNaming::Clock::now(), "png", FileNaming::currentTimeZone())
                                       .string());
        error = OutputManager::write(image, pixelScale, path);
    }
    if (error) {
        showFailureAlert(QStringLiteral("Couldn't save the screenshot"), error->description);
        return std::nullopt;
    }
    return path;
}

bool CaptureDelivery::copyToClipboard(const QImage& image, double pixelScale) {
    if (!settings_.autoCopy.value()) return false;
    OutputManager::copyToClipboard(image, pixelScale);
    return true;
}

QString CaptureDelivery::deliverImage(const QImage& image, double pixelScale, const std::optional<Screen>& screen,
                                      bool copiedAlready) {
    // Read once, before anything runs: a failure alert below is modal, and settings changed
    // while it is up belong to the next capture.
    const bool autoSave = settings_.autoSave.value();
    const bool copied = copiedAlready || settings_.autoCopy.value();
    const bool notify = settings_.showNotifications.value();
    const bool openEditor = settings_.openEditorAfterCapture.value();

    std::optional<QString> savedPath;
    if (autoSave) savedPath = save(image, pixelScale);
    if (copied && !copiedAlready) OutputManager::copyToClipboard(image, pixelScale);
    if (notify) {
        const QString title =
            copied ? QStringLiteral("Glimmer copied to clipboard") : QStringLiteral("Glimmer captured");
        if (savedPath) {
            const QFileInfo file(*savedPath);
            notifier_.notify(title, QStringLiteral("Saved to %1/%2").arg(file.dir().dirName(), file.fileName()),
                             *savedPath, image);
        } else {
            // Nothing was saved, so the click opens the capture itself.
            QPointer<CaptureDelivery> self(this);
            notifier_.notify(
                title, QStringLiteral("Click to open in the editor."),
                [self, image, pixelScale, screen] {
                    if (self) self->openInEditor(image, pixelScale, QString(), screen);
                },
                image);
        }
    }
    if (openEditor) {
        std::optional<Screen> target = screen;
        if (!target) target = Screen::containing(Screen::mouseLocation());
        if (!target) target = Screen::main();
        openInEditor(image, pixelScale, savedPath.value_or(QString()), target);
    }
    const QString result = savedPath.value_or(QString());
    emit delivered(result);
    return result;
}

void CaptureDelivery::openInEditor(const QImage& image, double pixelScale, const QString& savedPath,
                                   const std::optional<Screen>& screen) {
    if (editorOpener_)
        editorOpener_(image, pixelScale, savedPath, screen);
    else
        SystemLog::write("no editor to open the capture in yet");
}

void CaptureDelivery::deliverMovie(const QString& path) {
    if (settings_.autoCopy.value()) OutputManager::copyFileToClipboard(path);
    if (settings_.showNotifications.value())
        notifier_.notify(QStringLiteral("Recording saved"), QFileInfo(path).fileName(), path);
    if (movieOpener_)
        movieOpener_(path);
    else
        SystemLog::write("no window to show the recording in yet");
    emit movieDelivered(path);
}
