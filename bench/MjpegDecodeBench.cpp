// What decoding one Motion-JPEG frame costs, alone: the camera's own decoder, straight to
// blue-green-red into the picture it keeps, beside cv::imdecode, which OpenCV's V4L2 back end
// calls on every frame when it decodes them itself (as the bare read loop of
// scripts/cost-per-frame has it do). No camera, no display, one thread: the figure the noise of a
// whole stream hides. The frame is the simulated camera's picture coded as that camera codes it
// (see JpegStrips.h): whatever either decoder costs on it, it costs in scripts/cost-per-frame too.

#include "JpegStrips.h"
#include "MjpegDecoder.h"
#include "Pattern.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void Abort(j_common_ptr) { std::abort(); }

// The still picture at this size, coded once.
std::vector<unsigned char> CameraJpeg(int width, int height)
{
    std::vector<unsigned char> bgr(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            fakecam::StillBgr(x, y, &bgr[(static_cast<std::size_t>(y) * width + x) * 3]);

    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = Abort;
    jpeg_create_compress(&info);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, fakecam::kJpegQuality, TRUE);
    info.comp_info[0].h_samp_factor = 1;
    info.comp_info[0].v_samp_factor = 1;
    info.restart_in_rows = 1; // a restart marker every row of blocks
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = &bgr[static_cast<std::size_t>(info.next_scanline) * width * 3];
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<unsigned char> jpeg(out, out + size);
    std::free(out);
    jpeg_destroy_compress(&info);
    return jpeg;
}

void CameraDecoder(benchmark::State &state)
{
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const std::vector<unsigned char> jpeg = CameraJpeg(width, height);
    camera::MjpegDecoder decoder(width, height);
    for (auto _ : state)
        if (!decoder.Decode(jpeg.data(), jpeg.size()))
            state.SkipWithError("the camera's decoder refused the frame");
    state.counters["coded_MB"] = static_cast<double>(jpeg.size()) / 1e6;
}

void OpenCvImdecode(benchmark::State &state)
{
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    std::vector<unsigned char> jpeg = CameraJpeg(width, height);
    const cv::Mat coded(1, static_cast<int>(jpeg.size()), CV_8U, jpeg.data());
    cv::Mat picture; // kept from frame to frame, as OpenCV's back end keeps its own
    for (auto _ : state) {
        cv::imdecode(coded, cv::IMREAD_COLOR, &picture);
        if (picture.cols != width || picture.rows != height)
            state.SkipWithError("cv::imdecode did not decode the frame");
    }
    state.counters["coded_MB"] = static_cast<double>(jpeg.size()) / 1e6;
}

void Sizes(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(CameraDecoder)->Apply(Sizes);
BENCHMARK(OpenCvImdecode)->Apply(Sizes);
BENCHMARK_MAIN();
