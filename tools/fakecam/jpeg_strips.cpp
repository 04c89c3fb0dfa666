/*
 * Codes strips of a BGR picture as separate JPEGs with one reused libjpeg compressor, and spoils
 * finished JPEGs as the frame faults ask. start() must succeed before code(), which writes into
 * the scratch buffer and then has find_scan() locate the height field and the coded data. The
 * output lasts only until the next code() or the destructor.
 */
#include "jpeg_strips.h"

#include <stdlib.h>
#include <string.h>

namespace fakecam {

namespace {
void silent(j_common_ptr) {}
} // namespace

// libjpeg's error_exit must not return, so this jumps to the setjmp of the running start() or
// code(). The cast needs manager to be the first member of Errors.
void StripCoder::fail(j_common_ptr c) { longjmp(reinterpret_cast<Errors *>(c->err)->failed, 1); }

StripCoder::~StripCoder()
{
    release_output();
    if (created)
        jpeg_destroy_compress(&c);
}

bool StripCoder::start(int width)
{
    c.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = fail;
    errors.manager.output_message = silent;
    if (setjmp(errors.failed))
        return false;
    jpeg_create_compress(&c);
    created = true;
    c.image_width = JDIMENSION(width);
    c.image_height = kStripRows;
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    // The defaults depend on the input colour space and reset the sampling factors, so they come
    // between the two.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, kJpegQuality, TRUE);
    c.comp_info[0].h_samp_factor = 1;
    c.comp_info[0].v_samp_factor = 1;
    c.restart_in_rows = 1;
    scratch = MappedBytes(size_t(width) * kStripRows * 6 + 4096);
    return true;
}

bool StripCoder::code(const unsigned char *bgr, size_t stride, int rows)
{
    release_output();
    out = &scratch[0];
    out_size = scratch.size();
    // The jump target set in start() died when that returned, so each call sets its own.
    if (setjmp(errors.failed)) {
        jpeg_abort_compress(&c);
        return false;
    }
    jpeg_mem_dest(&c, &out, &out_size);
    c.image_height = JDIMENSION(rows);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(bgr + stride * c.next_scanline);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    return find_scan();
}

bool StripCoder::find_scan()
{
    size_t at = 2; // past start-of-image
    while (at + 4 <= out_size && out[at] == 0xFF) {
        const unsigned char marker = out[at + 1];
        // The length counts its own two bytes but not the marker's, hence the step of 2 + length.
        const size_t length = size_t(out[at + 2]) << 8 | out[at + 3];
        if (marker == 0xC0)
            height_field = at + 5;
        at += 2 + length;
        if (marker == 0xDA) {
            scan_start = at;
            return height_field > 0 && at + 2 <= out_size;
        }
    }
    return false;
}

size_t spoil_jpeg(unsigned char *jpeg, size_t size, size_t room, size_t height_at,
                  const FrameFaults &faults)
{
    if (faults.garbage) {
        // What a camera sends when its firmware loses track: no start-of-image marker.
        for (size_t i = 0; i < size; ++i)
            jpeg[i] = (unsigned char)(i * 151 + 7);
        jpeg[0] = 0x00;
    }
    if (faults.oversized && height_at + 1 < size) {
        const unsigned height = (unsigned(jpeg[height_at]) << 8 | jpeg[height_at + 1]) + 8;
        jpeg[height_at] = (unsigned char)(height >> 8);
        jpeg[height_at + 1] = (unsigned char)height;
    }
    // Zeros, as webcams pad their frames: no marker can start in them.
    constexpr size_t kStrayBytes = 32;
    // The zeros overwrite the old end marker: at size 1000 they fill 998 to 1029, and the new
    // marker ends a frame of 1032 bytes.
    if (faults.stray && size >= 2 && size + kStrayBytes <= room) {
        memset(jpeg + size - 2, 0, kStrayBytes);
        jpeg[size - 2 + kStrayBytes] = 0xFF;
        jpeg[size - 1 + kStrayBytes] = 0xD9;
        size += kStrayBytes;
    }
    // Halving comes after the stray bytes, so it counts them too.
    if (faults.truncated)
        size /= 2;
    return faults.empty ? 0 : size;
}

// libjpeg moves to a buffer of its own when the scratch is too small.
void StripCoder::release_output()
{
    // A buffer libjpeg allocated is the caller's to free; the scratch stays for the next strip.
    if (out && out != &scratch[0])
        free(out);
    out = nullptr;
}

} // namespace fakecam
