/*
 * Takes a finished screenshot or recording where the user's settings send it: the save folder, the
 * clipboard, a notification and an editor or movie window. deliverImage saves, copies, notifies,
 * opens the editor and then emits delivered with the saved path, or an empty one. deliverMovie
 * copies, notifies, opens the movie window and emits movieDelivered. Copies go through a
 * ClipboardGate, which may hold a copy until a window of ours takes the focus. copy() logs every
 * outcome other than copied. The editor and movie openers are optional; without one, that step is
 * only logged.
 */
#include "app/services/CaptureDelivery.h"

#include <string>

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include "app/services/Alerts.h"
#include "app/services/AppSettings.h"
#include "app/services/Notifier.h"
#include "app/services/OutputManager.h"
#include "core/FileNaming.h"
#include "platform/SystemLog.h"

// Blocks in a modal box with a single OK button until it is dismissed.
void showFailureAlert(const QString& message, const QString& description) {
    Alerts::run({message, description, {QStringLiteral("OK")}});
}

CaptureDelivery::CaptureDelivery(AppSettings& settings, Notifier& notifier, QObject* parent)
    : QObject(parent), settings_(settings), notifier_(notifier) {
    connect(&clipboard_, &ClipboardGate::heldCopyMade, this,
            [] { SystemLog::write("copied to the clipboard as a window of ours took the focus"); });
}

// Makes sure the folder exists, then names a PNG from the screenshot prefix and the current local
// time so that it is unique in that folder. Either failure shows an alert and yields nullopt.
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

// Passes false for opensWindow. The result is true only when the image reached the clipboard at
// once; a held copy and no copy both give false.
bool CaptureDelivery::copyToClipboard(const QImage& image, double pixelScale) {
    if (!settings_.autoCopy.value()) return false;
    return clipboard_.copy([image, pixelScale] { OutputManager::copyToClipboard(image, pixelScale); }, false) ==
           ClipboardGate::Outcome::copied;
}

// The what word only names the item in the log, e.g. "the recording was not copied to the
// clipboard: " followed by the gate's reason.
ClipboardGate::Outcome CaptureDelivery::copy(std::function<void()> put, bool opensWindow, const char* what) {
    const ClipboardGate::Outcome outcome = clipboard_.copy(std::move(put), opensWindow);
    if (outcome == ClipboardGate::Outcome::heldForFocus)
        SystemLog::write(std::string("the ") + what +
                         " goes to the clipboard when its window takes the focus: no window of ours has it now");
    else if (outcome == ClipboardGate::Outcome::notCopied)
        SystemLog::write(std::string("the ") + what +
                         " was not copied to the clipboard: " + ClipboardGate::notCopiedReason().toStdString());
    return outcome;
}

QString CaptureDelivery::deliverImage(const QImage& image, double pixelScale, const std::optional<Screen>& screen,
                                      bool copiedAlready) {
    // Read once, before anything runs: a failure alert below is modal, and settings changed
    // while it is up belong to the next capture.
    const bool autoSave = settings_.autoSave.value();
    const bool autoCopy = settings_.autoCopy.value();
    const bool notify = settings_.showNotifications.value();
    const bool openEditor = settings_.openEditorAfterCapture.value();

    std::optional<QString> savedPath;
    if (autoSave) savedPath = save(image, pixelScale);
    ClipboardGate::Outcome copied = ClipboardGate::Outcome::notCopied;
    // copiedAlready means the caller already put the image on the clipboard, so it counts as
    // copied without a second copy. opensWindow is true only when an editor will actually open,
    // because the gate may hold the copy for that window.
    if (copiedAlready)
        copied = ClipboardGate::Outcome::copied;
    else if (autoCopy)
        copied = copy([image, pixelScale] { OutputManager::copyToClipboard(image, pixelScale); },
                      openEditor && editorOpener_, "capture");
    if (notify) {
        const QString title = copied == ClipboardGate::Outcome::copied ? QStringLiteral("Glimmer copied to clipboard")
                                                                       : QStringLiteral("Glimmer captured");
        QString note;
        // The note is only added when autoCopy was asked for; with autoCopy off, a notCopied
        // outcome adds nothing.
        if (copied == ClipboardGate::Outcome::heldForFocus)
            note = QStringLiteral(" It goes to the clipboard when the editor has the focus.");
        else if (autoCopy && copied == ClipboardGate::Outcome::notCopied)
            note = QLatin1Char(' ') + ClipboardGate::notCopiedReason();
        // A file x.png in the folder Screenshots gives "Saved to Screenshots/x.png", then "." and
        // the note when there is one.
        if (savedPath) {
            const QFileInfo file(*savedPath);
            notifier_.notify(title,
                             QStringLiteral("Saved to %1/%2").arg(file.dir().dirName(), file.fileName()) +
                                 (note.isEmpty() ? QString() : QLatin1Char('.') + note),
                             *savedPath, image);
        } else {
            // Nothing was saved, so the click opens the capture itself.
            QPointer<CaptureDelivery> self(this);
            // The click may come after this object is destroyed; the QPointer turns it into a
            // no-op then.
            notifier_.notify(
                title, QStringLiteral("Click to open in the editor.") + note,
                [self, image, pixelScale, screen] {
                    if (self) self->openInEditor(image, pixelScale, QString(), screen);
                },
                image);
        }
    }
    if (openEditor) {
        // The screen falls back from the given one to the one under the mouse, then to the main
        // screen.
        std::optional<Screen> target = screen;
        if (!target) target = Screen::containing(Screen::mouseLocation());
        if (!target) target = Screen::main();
        openInEditor(image, pixelScale, savedPath.value_or(QString()), target);
    }
    // Empty when autoSave was off or the save failed.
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

// Unlike deliverImage, this reads the settings at the moment each step runs. A movie window counts
// as a window that opens whenever movieOpener_ is set.
void CaptureDelivery::deliverMovie(const QString& path) {
    QString note;
    if (settings_.autoCopy.value()) {
        const auto copied = copy([path] { OutputManager::copyFileToClipboard(path); }, bool(movieOpener_), "recording");
        if (copied == ClipboardGate::Outcome::heldForFocus)
            note = QStringLiteral(". It goes to the clipboard when its window has the focus.");
        else if (copied == ClipboardGate::Outcome::notCopied)
            note = QStringLiteral(". ") + ClipboardGate::notCopiedReason();
    }
    // The notification carries the path, so it can refer to the movie file.
    if (settings_.showNotifications.value())
        notifier_.notify(QStringLiteral("Recording saved"), QFileInfo(path).fileName() + note, path);
    if (movieOpener_)
        movieOpener_(path);
    else
        SystemLog::write("no window to show the recording in yet");
    emit movieDelivered(path);
}
