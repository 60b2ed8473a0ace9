#pragma once

#include "Canvas.h"

#include <functional>

namespace artgen
{
struct ArtworkSpec
{
    const char* fileName;
    int width;
    int height;
    bool hasAlpha;
    std::size_t fileSize;
    std::function<Canvas()> paint;
};

/** The fourteen faceplate images, in the order of the resource table. */
std::vector<ArtworkSpec> faceplateArtwork();
} // namespace artgen
