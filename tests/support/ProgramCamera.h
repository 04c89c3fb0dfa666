#pragma once

// What the program asks of the camera, as the tests and benchmarks know it: the selector of the
// DirectShow back end (700) and device 2, and the numbers of the frame width and height
// properties.
constexpr int CameraSelector = 702;
constexpr int FrameWidthProperty = 3;
constexpr int FrameHeightProperty = 4;
