#pragma once

#include "camera/Capture.h"

// What the camera module offers its loader: the four operations of camera/Capture.h, handed
// over through the one function the module exports, found by its name.

namespace camera {

struct Operations {
    Capture *(*createCameraCapture)(int selector);
    double (*getCaptureProperty)(Capture *capture, int property);
    Frame *(*queryFrame)(Capture *capture);
    void (*releaseCapture)(Capture **capture);
};

inline constexpr const char *OperationsFunction = "CameraModuleOperations";
using OperationsFunctionType = const Operations *();

} // namespace camera
