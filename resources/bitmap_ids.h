// Resource numbers of the gauge's six bitmaps. The element records name their
// pictures by these numbers and the resource script files them under them.
#pragma once

#define BMP_QUADRANT_BACKGROUND 4096
#define BMP_LEVER_1 8192
#define BMP_LEVER_2 8196
#define BMP_LEVER_3 8200
#define BMP_LEVER_4 8204
#define BMP_BOTTOM_ICON 9472
