#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QString>
#include <QStringList>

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
    void open(const QString& fileURL);
    // Opens files handed over together, in order; those that cannot be opened
    // are told in one alert. Failures that come while that alert is up are
    // told in one more alert after it, not in alerts stacked on it.
    void open(const QStringList& fileURLs);

    const MainMenu& menu() const { return menu_; }
    AppSettings& settings() const { return settings_; }

private:
    friend class EditorWindowController;
    // Called by a controller whose window is closing.
    void closed(EditorWindowController* controller);

    // Opens one file; returns why it could not, or an empty string.
    QString openOne(const QString& fileURL);
    // Tells the user about files that could not be opened (each reason names its file).
    void reportUnopened(const QStringList& names, const QStringList& reasons);

    AppSettings& settings_;
    const MainMenu& menu_;
    std::vector<EditorWindowController*> open_;
    QStringList unopenedNames_, unopenedReasons_; // failures waiting for an alert
    bool alertShown_ = false;
};
