// The start button's image as the ribbon takes it: a picture object holding
// an icon as PNG bytes with its size.
#pragma once

#include <string>

#include "OutlookModel.h"

// Icons are drawn at the desktop's icon size.
constexpr int kAddInIconSize = 32;

// A picture of `png`; null when the bytes are not a whole PNG header (the
// signature and an intact header chunk with a size of at least one pixel).
TRefPtr<olk::IPictureDisp> CreatePngPicture(const std::string& png);
