#pragma once

#include <optional>

#include <QWidget>

class EditorDocument;
class EditorDrawingSettings;
class QLabel;

// The line under the canvas: on the left the window's status message, else
// a hint about the file ("Not saved yet. Use Save to choose a location." or
// the file's full path), on one line; on the right the crop's size in pixels
// ("1440 × 900 px").
class StatusLine : public QWidget {
    Q_OBJECT
public:
    StatusLine(EditorDocument& document, EditorDrawingSettings& drawing, QWidget* parent = nullptr);

    // The whole status text (the label may show it shortened).
    const QString& statusText() const { return statusText_; }
    QString cropSizeText() const;

    static QString statusText(const EditorDocument& document, const std::optional<QString>& message);
    static QString cropSizeText(const EditorDocument& document);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void elide();

    EditorDocument& document_;
    EditorDrawingSettings& drawing_;
    QLabel* status_ = nullptr;
    QLabel* cropSize_ = nullptr;
    QString statusText_;
};
