// The camera module: the camera adapter, OpenCV behind it, built as a module the program loads
// when it needs the camera. All it exports is the table of its operations.
#include "Operations.h"

extern "C" __attribute__((visibility("default"))) const camera::Operations *CameraModuleOperations()
{
    static const camera::Operations operations{camera::CreateCameraCapture,
                                               camera::GetCaptureProperty, camera::QueryFrame,
                                               camera::ReleaseCapture};
    return &operations;
}
