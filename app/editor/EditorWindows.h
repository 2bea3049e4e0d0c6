#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include "app/services/OutputManager.h"
#include "app/services/Screen.h"

class AppSettings;
class EditorDocument;
class EditorWindowController;
class MainMenu;

// The program's editors: opens captures and image files in editor windows and
// keeps the list of open editors, which alone keeps a controller (and so its
// window and document) alive until its window closes. One instance, made by
// the composition root; main thread only.
class EditorWindows {
public:
    // Every editor window carries the menu's actions.
    EditorWindows(AppSettings& settings, const MainMenu& menu);
    ~EditorWindows();

    EditorWindows(const EditorWindows&) = delete;
    EditorWindows& operator=(const EditorWindows&) = delete;

    // The open editors, in opening order.
    const std::vector<EditorWindowController*>& openControllers() const { return open_; }

    // Shows a new editor: creates the controller, adds it to the open editors,
    // counts the window (AppActivation) and brings it to the front with the
    // keyboard focus.
    EditorWindowController& present(std::unique_ptr<EditorDocument> document, const std::optional<Screen>& screen);

    // Opens a capture (the capture coordinator's editor hook). savedPath is
    // the file the capture was saved to, empty if none; with automatic copying
    // on, the capture counts as copied.
    void presentCapture(const QImage& image, double pixelScale, const QString& savedPath,
                        const std::optional<Screen>& screen);

    // Opens an image file, on the screen under the pointer, at one image pixel
    // per device pixel of that screen (its pixel scale); an editor that
    // already shows the file comes to the front instead. A file that is not a
    // readable image gets the alert "Couldn't open " + its name and no window.
    // Returns at once: the file is read on a worker and its window opens when
    // it is decoded (isLoading() says whether that is still to come). An image
    // that needs more than half of the memory available asks first.
    void open(const QString& fileURL);
    // Opens files handed over together, in order; those that cannot be opened
    // are told in one alert, which waits for nobody. Failures that come while
    // that alert is up are told in one more alert after it, not in alerts
    // stacked on it. Of a request, the first maxFilesPerRequest files are
    // opened and the rest named in the same alert.
    void open(const QStringList& fileURLs);
    // The same for file names as the system's bytes (not necessarily UTF-8).
    void openLocal(const QList<QByteArray>& localPaths);

    static constexpr int maxFilesPerRequest = 100;

    // Whether files handed over are still being read or decoded.
    bool isLoading() const { return loading_ > 0; }

    const MainMenu& menu() const { return menu_; }
    AppSettings& settings() const { return settings_; }

private:
    friend class EditorWindowController;
    // Called by a controller whose window is closing.
    void closed(EditorWindowController* controller);

    // Brings an editor that shows path to the front; false when none does.
    bool raiseEditorFor(const QString& path);
    // Reads localPaths on a worker (refusing, when memoryBudget is not
    // negative, an image that needs more), then opens them here and reports
    // their failures, and notTried files of the request left out, in one alert.
    void load(const QList<QByteArray>& localPaths, qint64 memoryBudget, qsizetype notTried);
    // Opens a decoded file in a new editor, or brings one that shows it forward.
    void presentFile(const QByteArray& localPath, LoadedImage loaded);
    // Asks whether to open an image that needs much memory; opens it if so.
    void askToOpenLarge(const QByteArray& localPath, const QString& reason);
    // Tells the user about files that could not be opened (each reason names
    // its file) and how many more were not tried.
    void reportUnopened(const QStringList& names, const QStringList& reasons, qsizetype notTried);

    AppSettings& settings_;
    const MainMenu& menu_;
    std::vector<EditorWindowController*> open_;
    QStringList unopenedNames_, unopenedReasons_; // failures waiting for an alert
    qsizetype unopenedNotTried_ = 0;              // files left out of requests, waiting for it too
    bool alertShown_ = false;
    int loading_ = 0;  // loads handed to the pool and not yet back
    QObject receiver_; // where the workers post their results (main thread)
    QThreadPool pool_; // the workers; waited for before receiver_ goes
};
