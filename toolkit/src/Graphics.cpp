#include "toolkit/Graphics.h"

#include "toolkit/Exception.h"

#include "memory/Headroom.h"

#include <QImage>

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <utility>

// A build with TOOLKIT_GUARDED_BITMAP_ROWS, under AddressSanitizer (the fuzzer's), follows every
// row with a poisoned gap, so that a write past the end of a row traps at once instead of landing
// in the next row. Everywhere else rows follow each other directly.
#ifdef TOOLKIT_GUARDED_BITMAP_ROWS
#include <sanitizer/asan_interface.h>
#define BITMAP_ROW_GUARDS 1
#endif

namespace {

#ifdef BITMAP_ROW_GUARDS
constexpr std::size_t RowGuardBytes = 64;
#else
constexpr std::size_t RowGuardBytes = 0;
#endif

void GuardRows(std::uint8_t *memory, std::size_t rowBytes, std::size_t stride, int rows, bool on)
{
#ifdef BITMAP_ROW_GUARDS
    for (int row = 0; row < rows; ++row) {
        std::uint8_t *gap = memory + row * stride + rowBytes;
        if (on)
            ASAN_POISON_MEMORY_REGION(gap, stride - rowBytes);
        else
            ASAN_UNPOISON_MEMORY_REGION(gap, stride - rowBytes);
    }
#else
    (void)memory, (void)rowBytes, (void)stride, (void)rows, (void)on;
#endif
}

std::unique_ptr<std::uint8_t[]> ZeroedMemory(std::size_t bytes)
{
    auto pixels = std::make_unique<std::uint8_t[]>(bytes);
    if (!memory::HeadroomLeft())
        throw std::bad_alloc();
    return pixels;
}

toolkit::PixelMemorySource pixelMemory = ZeroedMemory;

std::string PixelSize(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

std::string MemorySize(std::size_t bytes)
{
    constexpr std::size_t MiB = 1024 * 1024;
    if (bytes < MiB)
        return std::to_string(bytes) + " bytes";
    return std::to_string((bytes + MiB / 2) / MiB) + " MiB";
}

} // namespace

toolkit::PixelMemorySource toolkit::SetPixelMemorySource(PixelMemorySource Source)
{
    return std::exchange(pixelMemory, Source ? Source : ZeroedMemory);
}

int BytesPerScanline(int Width, TPixelFormat)
{
    const long long bytes = (std::max(Width, 0) * 3LL + 3) / 4 * 4;
    if (bytes > std::numeric_limits<int>::max())
        throw Exception("A bitmap row of " + std::to_string(Width) + " pixels is too long");
    return static_cast<int>(bytes);
}

TBitmap::TBitmap() : Pixels(std::make_unique<QImage>()) {}

TBitmap::~TBitmap() { Release(); }

void TBitmap::Release()
{
    *Pixels = QImage();
    if (Memory)
        GuardRows(Memory.get(), BytesPerScanline(Width, PixelFormat), RowStride, Height, false);
    Memory.reset();
}

int TBitmap::GetWidth() const { return Width; }
int TBitmap::GetHeight() const { return Height; }

void TBitmap::SetWidth(int Value) { Relayout(std::max(Value, 0), Height, PixelFormat); }
void TBitmap::SetHeight(int Value) { Relayout(Width, std::max(Value, 0), PixelFormat); }
void TBitmap::SetPixelFormat(TPixelFormat Format) { Relayout(Width, Height, Format); }

void TBitmap::Relayout(int NewWidth, int NewHeight, TPixelFormat NewFormat)
{
    if (NewWidth == Width && NewHeight == Height && NewFormat == PixelFormat)
        return;
    // Whatever can fail is done before the bitmap is touched, and the old pixels are let go only
    // once the new ones are there: a change either happens whole or not at all, so no row is ever
    // handed out without memory behind it.
    std::unique_ptr<std::uint8_t[]> memory;
    std::size_t rowBytes = 0;
    std::size_t stride = 0;
    QImage view;
    if (NewWidth > 0 && NewHeight > 0) {
        rowBytes = BytesPerScanline(NewWidth, NewFormat);
        stride = rowBytes + RowGuardBytes;
        // Qt addresses image rows with int, as far as 2 GiB.
        if (stride > std::numeric_limits<int>::max() / std::size_t(NewHeight))
            throw Exception("A bitmap of " + PixelSize(NewWidth, NewHeight) + " is too large");
        const std::size_t bytes = stride * NewHeight;
        try {
            memory = pixelMemory(bytes);
        } catch (const std::bad_alloc &) {
            throw Exception("Not enough memory for a bitmap of " + PixelSize(NewWidth, NewHeight) +
                            ": " + MemorySize(bytes) + " could not be allocated");
        }
        // Qt's BGR888 keeps blue, green, red in memory order, as this bitmap does.
        view = QImage(memory.get(), NewWidth, NewHeight, static_cast<qsizetype>(stride),
                      QImage::Format_BGR888);
        if (view.isNull())
            throw Exception("Not enough memory for a bitmap of " + PixelSize(NewWidth, NewHeight));
    }
    Release();
    Memory = std::move(memory);
    RowStride = stride;
    Width = NewWidth;
    Height = NewHeight;
    PixelFormat = NewFormat;
    if (Memory)
        GuardRows(Memory.get(), rowBytes, stride, Height, true);
    *Pixels = std::move(view);
}

std::uint8_t *TBitmap::GetScanline(int Row)
{
    if (Row < 0 || Row >= Height)
        throw Exception("Scan line " + std::to_string(Row) + " is outside a bitmap of " +
                        std::to_string(Height) + " rows");
    return Memory ? Memory.get() + Row * RowStride : nullptr;
}

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

TBitmap *TPicture::GetBitmap()
{
    if (!Bitmap)
        Bitmap = std::make_unique<TBitmap>();
    return Bitmap.get();
}
