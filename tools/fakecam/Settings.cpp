#include "Settings.h"

#include <stdio.h>
#include <stdlib.h>

namespace fakecam {

namespace {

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

} // namespace

Settings ReadSettings()
{
    Settings s;
    s.absent = LongSetting("FAKECAM_ABSENT", 0) != 0;
    const char *chaos = getenv("FAKECAM_CHAOS");
    s.chaos = chaos && *chaos;
    s.schedule = s.chaos ? strtoull(chaos, nullptr, 10) : 0;
    if (const char *size = getenv("FAKECAM_SIZE"))
        if (sscanf(size, "%dx%d", &s.width, &s.height) != 2 || s.width < 2 || s.width % 2 ||
            s.height < 1)
            s.valid = false;
    const char *format = getenv("FAKECAM_FORMAT");
    s.format = FindPixelFormat(format ? format : "BGR24");
    s.fps = LongSetting("FAKECAM_FPS", 30);
    s.padding = int(LongSetting("FAKECAM_PADDING", 0));
    s.valid = s.valid && s.format && s.fps > 0 && s.padding >= 0 &&
              (s.format->layout != Layout::Planar || s.height % 2 == 0);
    s.stall = LongSetting("FAKECAM_STALL", 0) != 0;
    s.stamp = LongSetting("FAKECAM_STAMP", 0) != 0;
    s.cached = LongSetting("FAKECAM_CACHED", 0) != 0;
    s.unplugAfter = LongSetting("FAKECAM_UNPLUG_AFTER", -1);
    s.replugFile = PathSetting("FAKECAM_REPLUG_FILE");
    s.log = PathSetting("FAKECAM_LOG");
    s.count = PathSetting("FAKECAM_COUNT");
    s.shutter = PathSetting("FAKECAM_SHUTTER");
    return s;
}

} // namespace fakecam
