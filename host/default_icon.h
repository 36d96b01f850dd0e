#pragma once
// The 16 x 16 RGBA image of app/favicon.ico, extracted at build time.

#include "host/app_context.h"

namespace kovanta {
const IconPixels& default_icon_pixels();
}
