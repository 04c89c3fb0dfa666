// OpenCV's settings that hold for the whole process, made through its environment variables, so
// that making them needs no OpenCV: the program makes them before it has loaded OpenCV.
//
// They are made once, as the executable is loaded: on its only thread, before any other starts,
// since the environment may not change while another thread (Qt's, a library's) reads it.

#include <cstdlib>

namespace {

struct OpenCvSettings {
    OpenCvSettings()
    {
        // The program keeps no log: a camera that cannot be opened is reported by a null
        // capture. OpenCV reads the level at its first log line.
        setenv("OPENCV_LOG_LEVEL", "SILENT", 1);
        // When no frame is ready, OpenCV's V4L2 back end waits for one in select() for this many
        // seconds; with 0 it only looks. It reads the setting once, at its first wait.
        setenv("OPENCV_VIDEOIO_V4L_SELECT_TIMEOUT", "0", 1);
    }
} const openCvSettings;

} // namespace
