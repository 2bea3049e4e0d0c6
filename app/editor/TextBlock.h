#pragma once

#include <QString>
#include <QUuid>

#include "core/Geometry.h"

// One recognised line of text: its identity, its text and its bounding
// rectangle in image space.
struct TextBlock {
    QUuid id;
    QString text;
    Rect rect;

    friend bool operator==(const TextBlock&, const TextBlock&) = default;
};
