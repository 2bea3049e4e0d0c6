#pragma once

#include <functional>
#include <optional>
#include <thread>

#include <QImage>
#include <QObject>
#include <QString>

#include "app/editor/EditorState.h"
#include "app/services/OutputManager.h"

class AppSettings;
class EditorDocument;
class EditorDrawingSettings;

// Where one editor window's image leaves it: Save, Save As and Copy, and the
// automatic copy after every edit. Owned by the window controller, which runs
// these commands from the toolbar and the command keys; the document itself
// neither asks for a location nor touches the clipboard. Results are reported
// in the status message of the drawing settings. Main thread only; the
// writing itself runs on a thread of its own (see write()).
class EditorOutput : public QObject {
    Q_OBJECT
public:
    // settings: read for automatic copying (at every edit) and the save folder.
    EditorOutput(EditorDocument& document, EditorDrawingSettings& drawing, AppSettings& settings,
                 QObject* parent = nullptr);
    // Waits for a save under way: a window closed while saving still gets its file.
    ~EditorOutput() override;

    // Flattens and writes to path (format by extension) off the main thread,
    // saying "Saving name…" meanwhile and the outcome when done; on success path
    // becomes the document's file, and the changes count as saved unless more
    // were made while saving. A write asked for while one runs follows it.
    void write(const QString& path);
    bool isSaving() const noexcept { return saving_; }
    // Asks for a location and writes there in the format its extension names, or as PNG
    // with ".png" added when we do not write that format; cancelling changes nothing.
    void saveAs();
    // Writes to the document's file, or asks where when there is none or its
    // format is one we cannot write.
    void save();
    // Puts the flattened image on the clipboard and says so.
    void copy();

    // Where flattened images go on Copy and automatic copying: the clipboard
    // (OutputManager::copyToClipboard) unless replaced. Tests without a display
    // replace it. Returns the previous one; an empty copier restores the default.
    using ImageCopier = std::function<void(const QImage& image, double pixelScale)>;
    static ImageCopier setImageCopier(ImageCopier copier);

signals:
    // A write has ended, saved or failed (the status message says which).
    void writeFinished();

private:
    void finishWrite();
    void copyAfterEdit();
    void copyImage(const QImage& image) const;

    EditorDocument& document_;
    EditorDrawingSettings& drawing_;
    AppSettings& settings_;
    // The saving thread, one write at a time. It reads only what it was started
    // with and writes only savingError_, which the main thread reads after
    // joining it (finishWrite, posted by the thread as its last step).
    std::thread saver_;
    std::optional<OutputError> savingError_;
    bool saving_ = false;
    QString savingPath_;
    EditorState savingState_;
    std::optional<QString> pendingPath_;
};
