/*
 * Turns the FAKECAM_* environment into one Settings value. Nothing fails here: a size, format,
 * rate or padding that cannot be used only clears valid, so the caller must check that before it
 * uses format, which may be null.
 */
#include "Settings.h"

#include <stdio.h>
#include <stdlib.h>

namespace fakecam {

namespace {

// Unset and empty both give the fallback. Text that is no number gives 0, so FAKECAM_FPS=abc fails
// the fps check below.
long LongSetting(const char *name, long fallback)
{
    const char *s = getenv(name);
    return s && *s ? strtol(s, nullptr, 10) : fallback;
}

std::string PathSetting(const char *name)
{
    const char *path = getenv(name);
    return path ? path : "";
}

// Reads a FAKECAM_*SIZE setting, WxH with an even width, where it is given; false where it is
// given and does not parse.
bool SizeSetting(const char *name, int *width, int *height)
{
    const char *size = getenv(name);
    // An empty value counts as given and fails. The outputs may change even then: 641x480 stores
    // both numbers before the even test turns it down.
    return !size || (sscanf(size, "%dx%d", width, height) == 2 && *width >= 2 && *width % 2 == 0 &&
                     *height >= 1);
}

} // namespace

Settings ReadSettings()
{
    Settings s;
    s.absent = LongSetting("FAKECAM_ABSENT", 0) != 0;
    const char *chaos = getenv("FAKECAM_CHAOS");
    s.chaos = chaos && *chaos;
    s.schedule = s.chaos ? strtoull(chaos, nullptr, 10) : 0;
    s.valid = SizeSetting("FAKECAM_SIZE", &s.width, &s.height) &&
              SizeSetting("FAKECAM_REPLUG_SIZE", &s.replugWidth, &s.replugHeight);
    const char *format = getenv("FAKECAM_FORMAT");
    s.format = FindPixelFormat(format ? format : "BGR24");
    s.fps = LongSetting("FAKECAM_FPS", 30);
    s.padding = int(LongSetting("FAKECAM_PADDING", 0));
    // The format is tested before its layout is read, as an unknown name leaves it null.
    s.valid = s.valid && s.format && s.fps > 0 && s.padding >= 0 &&
              (s.format->layout != Layout::Planar || s.height % 2 == 0);
    s.stall = LongSetting("FAKECAM_STALL", 0) != 0;
    s.stamp = LongSetting("FAKECAM_STAMP", 0) != 0;
    s.cached = LongSetting("FAKECAM_CACHED", 0) != 0;
    s.unplugAfter = LongSetting("FAKECAM_UNPLUG_AFTER", -1);
    s.replugFile = PathSetting("FAKECAM_REPLUG_FILE");
    s.busyFile = PathSetting("FAKECAM_BUSY_FILE");
    s.unreadableFile = PathSetting("FAKECAM_UNREADABLE_FILE");
    s.log = PathSetting("FAKECAM_LOG");
    s.count = PathSetting("FAKECAM_COUNT");
    s.shutter = PathSetting("FAKECAM_SHUTTER");
    return s;
}

} // namespace fakecam
