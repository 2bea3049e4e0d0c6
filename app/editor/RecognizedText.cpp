/*
 * Each setter compares the new value with the stored one and returns early when they are equal, so
 * signals mark only real changes; otherwise it stores the value, emits the field's own signal,
 * then changed(). toggleSelection goes through setSelectedBlockIDs, so a toggle signals like any
 * other selection change.
 */
#include "app/editor/RecognizedText.h"

#include <utility>

#include "app/editor/CanvasGestures.h"

RecognizedText::RecognizedText(QObject* parent) : QObject(parent) {}

void RecognizedText::setRecognizing(bool recognizing) {
    if (isRecognizing_ == recognizing) return;
    isRecognizing_ = recognizing;
    emit isRecognizingChanged(recognizing);
    emit changed();
}

void RecognizedText::setTextBlocks(std::vector<TextBlock> blocks) {
    if (blocks == textBlocks_) return;
    textBlocks_ = std::move(blocks);
    emit textBlocksChanged();
    emit changed();
}

void RecognizedText::setSelectedBlockIDs(std::set<QUuid> ids) {
    if (ids == selectedBlockIDs_) return;
    selectedBlockIDs_ = std::move(ids);
    emit selectedBlockIDsChanged();
    emit changed();
}

// Returns copies, filtered in the recogniser's order; an empty result when no block meets the
// crop.
std::vector<TextBlock> RecognizedText::visibleBlocks(const Rect& crop) const {
    std::vector<TextBlock> visible;
    for (const TextBlock& block : textBlocks_)
        if (CanvasGestures::intersects(block.rect, crop)) visible.push_back(block);
    return visible;
}

void RecognizedText::toggleSelection(const TextBlock& block) {
    std::set<QUuid> ids = selectedBlockIDs_;
    // erase returns how many it removed: zero means the id was absent, so it is added instead.
    if (!ids.erase(block.id)) ids.insert(block.id);
    setSelectedBlockIDs(std::move(ids));
}
