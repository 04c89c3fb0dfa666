#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// After cstdio, whose FILE it uses.
#include <jpeglib.h>

// How a camera codes its frames.
struct JpegLayout {
    int components;        // 3: blue-green-red pixels, coded as colour; 1: grey
    int quality;           // libjpeg's 1..100
    int chromaSubsampling; // horizontal: 1 none, 2 for 4:2:2
    int restartRows;       // a restart marker after every this many rows of blocks; 0 none
};

// Codes a picture of `width` by `height` pixels, `layout.components` bytes each, rows one after
// the other. Aborts where libjpeg fails, which only a mistake of the caller's can make it do.
inline std::vector<std::uint8_t> EncodeJpeg(const std::uint8_t *pixels, int width, int height,
                                            const JpegLayout &layout)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = [](j_common_ptr) { std::abort(); };
    jpeg_create_compress(&info);
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&info, &out, &outSize);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = layout.components;
    info.in_color_space = layout.components == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, layout.quality, TRUE);
    if (layout.components == 3) {
        info.comp_info[0].h_samp_factor = layout.chromaSubsampling;
        info.comp_info[0].v_samp_factor = 1;
    }
    info.restart_in_rows = layout.restartRows;
    jpeg_start_compress(&info, TRUE);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * layout.components;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<std::uint8_t *>(pixels) + info.next_scanline * rowBytes;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> bytes(out, out + outSize);
    std::free(out);
    return bytes;
}
