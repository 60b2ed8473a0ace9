#pragma once

// The faceplate's UI kit: palette, rack skin, fonts, painters, look-and-feel and widgets.
#include "ui/FontCompat.h"
#include "ui/GrMeter.h"
#include "ui/Knob.h"
#include "ui/LevelMeter.h"
#include "ui/Palette.h"
#include "ui/Segmented.h"
#include "ui/Surface.h"
#include "ui/VarlinLook.h"
