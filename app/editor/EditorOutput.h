#pragma once

#include <functional>

#include <QImage>
#include <QObject>
#include <QString>

class AppSettings;
class EditorDocument;
class EditorDrawingSettings;

// Where one editor window's image leaves it: Save, Save As and Copy, and the
// automatic copy after every edit. Owned by the window controller, which runs
// these commands from the toolbar and the command keys; the document itself
// neither asks for a location nor touches the clipboard. Results are reported
// in the status message of the drawing settings. Main thread only.
class EditorOutput : public QObject {
    Q_OBJECT
public:
    // settings: read for automatic copying (at every edit) and the save folder.
    EditorOutput(EditorDocument& document, EditorDrawingSettings& drawing, AppSettings& settings,
                 QObject* parent = nullptr);

    // Flattens and writes to path (format by extension), reporting in the status
    // message; on success path becomes the document's file.
    void write(const QString& path);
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

private:
    void copyAfterEdit();
    void copyImage(const QImage& image) const;

    EditorDocument& document_;
    EditorDrawingSettings& drawing_;
    AppSettings& settings_;
};
