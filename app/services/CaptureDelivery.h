#pragma once

#include <functional>
#include <optional>

#include <QImage>
#include <QObject>
#include <QString>

#include "app/services/ClipboardGate.h"
#include "app/services/Screen.h"

class AppSettings;
class Notifier;

// What happens to a capture (a still image or a finished movie) once it
// exists: saved to the save folder, copied to the clipboard, announced by a
// notification and opened in a window, each as the "after capture" settings
// say at that moment. A failure of one step is shown in an alert and the
// others still run.
//
// Where the desktop gives the clipboard only to the focused program
// (Wayland) and no window of ours has the focus (a capture from the command
// line or after a delay), the copy waits for the window the capture opens in
// and the notification says so; with no such window it is not made, and the
// notification and the log say why. Nothing is announced as copied that was not.
//
// The windows belong to features this service does not know: they are
// reached through openers that the program sets at launch. One instance for
// the program; main thread only.
class CaptureDelivery : public QObject {
    Q_OBJECT
public:
    CaptureDelivery(AppSettings& settings, Notifier& notifier, QObject* parent = nullptr);

    // Opens a still image in the editor: the image, its scale, the file it
    // was saved to (empty if none) and the screen to open on.
    using EditorOpener = std::function<void(const QImage& image, double pixelScale, const QString& savedPath,
                                            const std::optional<Screen>& screen)>;
    void setEditorOpener(EditorOpener opener) { editorOpener_ = std::move(opener); }

    // A still image: saves it under a new screenshot name, copies it, announces
    // it (with a thumbnail of it) and opens it in the editor (on screen, else the screen under the
    // pointer, else the main one). Returns the saved file's path, empty when
    // nothing was saved; delivered() says the same.
    // copiedAlready: the image was put on the clipboard before (copyToClipboard), and must not
    // be put there again.
    QString deliverImage(const QImage& image, double pixelScale, const std::optional<Screen>& screen,
                         bool copiedAlready = false);

    // Puts the image on the clipboard now where the settings copy captures; whether it did.
    // For a capture whose windows are about to close: on Wayland only the program that has the
    // keyboard focus may set the clipboard, and what it set stays served after its windows go.
    // Where the copy cannot be made now, nothing is held: deliverImage tries again.
    bool copyToClipboard(const QImage& image, double pixelScale);

    // Decides when copies reach the clipboard (see ClipboardGate).
    ClipboardGate& clipboardGate() { return clipboard_; }

    // Shows a finished movie: the file at path.
    using MovieOpener = std::function<void(const QString& path)>;
    void setMovieOpener(MovieOpener opener) { movieOpener_ = std::move(opener); }

    // A finished movie, by the same settings as a still image: the file copied
    // (the file itself, not its pixels), "Recording saved" announced with the
    // file name (a click opens the movie where movies open), and the movie
    // shown through the movie opener. The movie is saved already.
    void deliverMovie(const QString& path);

    void openInEditor(const QImage& image, double pixelScale, const QString& savedPath,
                      const std::optional<Screen>& screen);

Q_SIGNALS:
    // A still image went through every step; savedPath is empty when it was not saved.
    void delivered(const QString& savedPath);
    // A movie went through every step.
    void movieDelivered(const QString& path);

private:
    std::optional<QString> save(const QImage& image, double pixelScale);
    // Copies through the gate (held for the window about to open when opensWindow); logs what
    // did not reach the clipboard.
    ClipboardGate::Outcome copy(std::function<void()> put, bool opensWindow, const char* what);

    AppSettings& settings_;
    Notifier& notifier_;
    EditorOpener editorOpener_;
    MovieOpener movieOpener_;
    ClipboardGate clipboard_;
};

// A failure alert of the capture and recording flows: the message, the
// error's description and one default button.
void showFailureAlert(const QString& message, const QString& description);
