#pragma once

// The whole-number options of the tools, each with its default and the
// values the window and the command line offer, defined once here so that
// the two cannot disagree.

namespace tovalin::core {

struct IntOption
{
    int fallback;  // the default
    int low;
    int high;
    int step = 1;  // a number box's step in the window
};

// Images: encoder quality (the engine itself clamps to 1-100), the largest
// width and height in pixels (0: none), the scale in percent (0: none), the
// largest output in KB (0: none), the least saving in percent for a result
// to replace the source's own bytes.
inline constexpr IntOption QUALITY{82, 10, 100};
inline constexpr IntOption MAX_SIDE{0, 0, 20000, 100};
inline constexpr IntOption PERCENT{0, 0, 99};
inline constexpr IntOption MAX_KB{0, 0, 1000000, 50};
inline constexpr IntOption MIN_SAVING{0, 0, 99};

// PDF to images: the resolution pages are drawn at.
inline constexpr IntOption RENDER_DPI{150, 36, 600};

// Split: pages per file in "every" mode.
inline constexpr IntOption PAGES_PER_FILE{2, 1, 10000};

}  // namespace tovalin::core
