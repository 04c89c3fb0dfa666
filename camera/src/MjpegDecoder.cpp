#include "MjpegDecoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>

// After cstdio, whose FILE it uses.
#include <jerror.h>
#include <jpeglib.h>

namespace camera {

namespace {

// libjpeg reports through these: an error leaves by a jump back into Decode, past libjpeg's own
// frames; so does a warning that the picture is not whole, which ends the frame at once.
struct ErrorManager {
    jpeg_error_mgr manager; // first: libjpeg hands back a pointer to it
    std::jmp_buf refused;
};

[[noreturn]] void Refuse(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(info->err)->refused, 1);
}

// Level -1 is a warning, the others trace messages, which are ignored. Stray bytes before a
// marker are skipped by libjpeg without harm to the picture; every other warning says that data
// was lost and made up (grey or repeated blocks).
void Warn(j_common_ptr info, int level)
{
    if (level == -1 && info->err->msg_code != JWRN_EXTRANEOUS_DATA)
        Refuse(info);
}

void Silent(j_common_ptr) {}

} // namespace

struct MjpegDecoder::Decompressor {
    Decompressor()
    {
        info.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = Refuse;
        errors.manager.emit_message = Warn;
        errors.manager.output_message = Silent;
        // Creating allocates: should that fail, the error handler must have a place to return
        // to, and there is nothing yet to destroy.
        if (setjmp(errors.refused))
            throw std::bad_alloc();
        jpeg_create_decompress(&info);
    }
    Decompressor(const Decompressor &) = delete;
    Decompressor &operator=(const Decompressor &) = delete;
    ~Decompressor() { jpeg_destroy_decompress(&info); }

    ErrorManager errors{};
    jpeg_decompress_struct info{};
};

MjpegDecoder::MjpegDecoder(int width, int height)
    : width(width), height(height),
      picture(new unsigned char[static_cast<std::size_t>(width) * height * 3]),
      decompressor(std::make_unique<Decompressor>())
{}

MjpegDecoder::~MjpegDecoder() = default;

bool MjpegDecoder::Decode(const unsigned char *data, std::size_t size)
{
    // libjpeg takes an empty frame for an error of the caller's.
    return size > 0 && DecodeRows(data, size);
}

// Between setjmp and any jump back to it, this function holds nothing that needs destroying and
// changes no local variable, so that the jump leaves nothing behind and nothing undefined.
bool MjpegDecoder::DecodeRows(const unsigned char *data, std::size_t size)
{
    jpeg_decompress_struct &info = decompressor->info;
    if (setjmp(decompressor->errors.refused)) {
        jpeg_abort_decompress(&info);
        return false;
    }
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    // Checked before anything is allocated for the picture: a header that claims another size
    // would have it written outside the stream's picture.
    if (info.image_width != static_cast<JDIMENSION>(width) ||
        info.image_height != static_cast<JDIMENSION>(height)) {
        jpeg_abort_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_EXT_BGR;
    info.scale_num = info.scale_denom = 1;
    jpeg_start_decompress(&info);
    const std::size_t rowBytes = static_cast<std::size_t>(RowBytes());
    constexpr int RowsAtOnce = 16;
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[RowsAtOnce];
        const JDIMENSION first = info.output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(RowsAtOnce, info.output_height - first);
        for (JDIMENSION row = 0; row < count; ++row)
            rows[row] = picture.get() + (first + row) * rowBytes;
        jpeg_read_scanlines(&info, rows, count);
    }
    jpeg_finish_decompress(&info);
    return true;
}

} // namespace camera
