#pragma once

#include "Canvas.h"

#include <functional>

namespace artgen
{
struct ArtworkPlan
{
    const char* fileName;
    int width;
    int height;
    bool hasAlpha;
    std::size_t fileSize;
    std::function<Canvas()> paint;
};

/** The fourteen faceplate images, in the order of the resource table. */
std::vector<ArtworkPlan> faceplateArtwork();
} // namespace artgen
