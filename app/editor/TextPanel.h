#pragma once

#include <vector>

#include <QUuid>
#include <QWidget>

class DocumentText;
class EditorDocument;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class RecognizedText;

// The side panel of the text in the image, top to bottom: the heading "Text"
// with a small busy indicator while the text is being read, a hint, one
// checkbox per line that meets the crop (its text, at most 3 lines of it;
// ticked when the line is selected) or "No text found.", then "Copy All" and
// "Copy Selected", and "Select All" and "Clear". It follows the recognised
// text and the crop and acts through DocumentText. Its controls take the
// keyboard focus by Tab only, so a click leaves the canvas with its tool keys.
// Main thread only.
class TextPanel : public QWidget {
    Q_OBJECT
public:
    TextPanel(EditorDocument& document, RecognizedText& text, DocumentText& operations, QWidget* parent = nullptr);

    QProgressBar* busyIndicator() const { return busy_; }
    QLabel* noTextLabel() const { return noText_; }
    QScrollArea* list() const { return list_; }
    // The checkboxes of the listed lines, in order.
    std::vector<QCheckBox*> lineBoxes() const;
    QPushButton* copyAllButton() const { return copyAll_; }
    QPushButton* copySelectedButton() const { return copySelected_; }
    QPushButton* selectAllButton() const { return selectAll_; }
    QPushButton* clearButton() const { return clear_; }

    static constexpr int maxLabelLines = 3;

private:
    void refresh();
    void rebuildRows();

    EditorDocument& document_;
    RecognizedText& text_;
    DocumentText& operations_;
    QProgressBar* busy_ = nullptr;
    QScrollArea* list_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QWidget* empty_ = nullptr;
    QLabel* noText_ = nullptr;
    QPushButton* copyAll_ = nullptr;
    QPushButton* copySelected_ = nullptr;
    QPushButton* selectAll_ = nullptr;
    QPushButton* clear_ = nullptr;
    struct Row {
        QUuid id;
        QCheckBox* box;
    };
    std::vector<Row> shown_;
};
