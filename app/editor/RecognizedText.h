#pragma once

#include <set>
#include <vector>

#include <QObject>
#include <QUuid>

#include "app/editor/TextBlock.h"
#include "core/Geometry.h"

// The text found in one editor document's image: the recognised lines, which
// of them are selected, and whether a recognition is running. The recogniser
// fills it; the canvas and the text panel show and select. Each field has a
// change signal, emitted synchronously after every change, and changed()
// follows every one of them. Main thread only.
class RecognizedText : public QObject {
    Q_OBJECT
public:
    explicit RecognizedText(QObject* parent = nullptr);

    bool isRecognizing() const noexcept { return isRecognizing_; }
    void setRecognizing(bool recognizing);
    // Image space, in the recogniser's order.
    const std::vector<TextBlock>& textBlocks() const noexcept { return textBlocks_; }
    void setTextBlocks(std::vector<TextBlock> blocks);
    const std::set<QUuid>& selectedBlockIDs() const noexcept { return selectedBlockIDs_; }
    void setSelectedBlockIDs(std::set<QUuid> ids);

    // The blocks, in order, whose rectangle meets the crop.
    std::vector<TextBlock> visibleBlocks(const Rect& crop) const;
    void toggleSelection(const TextBlock& block);

signals:
    void isRecognizingChanged(bool recognizing);
    void textBlocksChanged();
    void selectedBlockIDsChanged();
    // After any of the above.
    void changed();

private:
    bool isRecognizing_ = false;
    std::vector<TextBlock> textBlocks_;
    std::set<QUuid> selectedBlockIDs_;
};
