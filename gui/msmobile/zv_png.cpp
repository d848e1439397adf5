/*
 * Converts PNG and BMP bytes into top-down RGBA rows and packs RGB or RGBA rows into a PNG. The
 * libpng work has two layers: an outer function owns the libpng structs and the buffers through a
 * state struct, and an inner Run function sets the recovery point and makes the calls that may
 * jump back to it. The inner one answers only true or false, and the outer one destroys the
 * structs on both paths before it reports a result. The bitmap reader does without libpng and
 * checks the header against the buffer size before it reads a pixel.
 */
#include "gui/msmobile/zv_png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

#include "foundation/zv_stream.h"

namespace {

// Ancillary chunks (text, profiles) larger than this fail the decode.
constexpr png_alloc_size_t kChunkMax = 8u << 20;

// libpng requires its error function not to return. The value 1 makes setjmp return a second time
// with a non-zero result, so the Run function returns false.
void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

// libpng gives a read function no way to return a failure, so a short read or a missing stream has
// to be raised as an error.
void ReadFromStream(png_structp png, png_bytep out, size_t n) {
  auto* stream = static_cast<ZvStream*>(png_get_io_ptr(png));
  if (!stream || stream->Read(out, n) != static_cast<int64_t>(n)) png_error(png, "truncated");
}

// Everything the decode touches after its recovery point lives here, outside
// the frame that longjmp returns to, so nothing with a destructor is skipped.
struct DecodeState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ZvStream* stream = nullptr;
  std::unique_ptr<uint8_t[]> pixels;
  // Each entry points into pixels, so the two live and die together.
  std::unique_ptr<png_bytep[]> rows;
  int32_t width = 0;
  int32_t height = 0;
  bool hasAlpha = false;
  // A jump out of libpng sets nothing, so the preset value reports it as a damaged file; only a
  // failed allocation replaces it.
  ZvResult failure = ZV_ERR_ARG;
};

// Header, transforms, rows. false after any libpng error.
bool RunDecode(DecodeState* st) {
  if (setjmp(png_jmpbuf(st->png))) return false;
  png_set_read_fn(st->png, st->stream, ReadFromStream);
  // The limits go in before png_read_info, which checks the header against them.
  png_set_user_limits(st->png, ZV_PNG_MAX_SIDE, ZV_PNG_MAX_SIDE);
  png_set_chunk_malloc_max(st->png, kChunkMax);
  png_set_chunk_cache_max(st->png, 128);
  png_read_info(st->png, st->info);

  png_uint_32 w = 0, h = 0;
  int depth = 0, colourType = 0, interlace = 0;
  png_get_IHDR(st->png, st->info, &w, &h, &depth, &colourType, &interlace, nullptr, nullptr);
  if (w < 1 || h < 1 || w > ZV_PNG_MAX_SIDE || h > ZV_PNG_MAX_SIDE) return false;
  const bool trns = png_get_valid(st->png, st->info, PNG_INFO_tRNS) != 0;
  st->hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || trns;

  // Stripped, not scaled, and never the simplified API: both would convert
  // gamma and change the stored values.
  png_set_strip_16(st->png);
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(st->png);
  if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(st->png);
  if (trns) png_set_tRNS_to_alpha(st->png);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(st->png);
  }
  // libpng adds the filler only to pixels that still lack alpha, so alpha from the file or from
  // tRNS is kept.
  png_set_filler(st->png, 0xFF, PNG_FILLER_AFTER);
  // This has to precede png_read_update_info, which fixes the transforms. png_read_image then
  // merges the passes of an interlaced file into whole rows.
  png_set_interlace_handling(st->png);
  png_read_update_info(st->png, st->info);

  const uint64_t rowBytes = uint64_t{w} * 4;
  // The rows below are spaced exactly four bytes per pixel, 400 bytes for a width of 100. If the
  // transforms gave longer rows, libpng would write past them.
  if (png_get_rowbytes(st->png, st->info) != rowBytes) return false;
  const uint64_t total = rowBytes * h;
  st->pixels.reset(new (std::nothrow) uint8_t[total]);
  st->rows.reset(new (std::nothrow) png_bytep[h]);
  if (!st->pixels || !st->rows) {
    st->failure = ZV_ERR_NOMEM;
    return false;
  }
  for (png_uint_32 y = 0; y < h; ++y) st->rows[y] = st->pixels.get() + rowBytes * y;
  png_read_image(st->png, st->rows.get());
  // The rest of the file too, so a damaged chunk after the image data (a bad
  // check sum, a missing end) fails the load as well.
  png_read_end(st->png, nullptr);
  st->width = static_cast<int32_t>(w);
  st->height = static_cast<int32_t>(h);
  return true;
}

void WriteToVector(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// With a null flush function libpng would fall back to its own, which takes the io pointer for a
// FILE.
void FlushNothing(png_structp) {}

struct EncodeState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int channels = 0;
  std::vector<uint8_t>* out = nullptr;
  std::unique_ptr<png_bytep[]> rows;
};

bool RunEncode(EncodeState* st) {
  // After an error the output vector may hold part of a PNG; ZvPng_Encode clears it.
  if (setjmp(png_jmpbuf(st->png))) return false;
  png_set_write_fn(st->png, st->out, WriteToVector, FlushNothing);
  png_set_IHDR(st->png, st->info, static_cast<png_uint_32>(st->width),
               static_cast<png_uint_32>(st->height), 8,
               st->channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(st->png, 9);
  png_write_info(st->png, st->info);
  png_write_image(st->png, st->rows.get());
  png_write_end(st->png, nullptr);
  return true;
}

}  // namespace

ZvResult ZvPng_Decode(const uint8_t* data, size_t size, ZvPngImage* out) {
  if (!out) return ZV_ERR_ARG;
  *out = ZvPngImage();
  // The size test comes first because png_sig_cmp reads eight bytes.
  if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return ZV_ERR_UNKNOWN;

  // libpng is not told that the signature was already checked, so the stream has to begin with it.
  ZvStream_ReadOnly_MemoryBlock* stream = ZvStream_ReadOnly_MemoryBlock::Create(data, size, 0);
  if (!stream) return ZV_ERR_NOMEM;
  DecodeState st;
  st.stream = stream;
  st.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (st.png) st.info = png_create_info_struct(st.png);
  const bool created = st.png && st.info;
  const bool ok = created && RunDecode(&st);
  if (st.png) png_destroy_read_struct(&st.png, st.info ? &st.info : nullptr, nullptr);
  stream->Release();
  if (!ok) return created ? st.failure : ZV_ERR_NOMEM;
  out->width = st.width;
  out->height = st.height;
  out->hasAlpha = st.hasAlpha;
  out->rgba = std::move(st.pixels);
  return ZV_OK;
}

ZvResult ZvPng_Encode(const uint8_t* pixels, int32_t width, int32_t height, int channels,
                      std::vector<uint8_t>* out) {
  if (!pixels || !out || width < 1 || height < 1 || (channels != 3 && channels != 4)) {
    return ZV_ERR_ARG;
  }
  out->clear();
  EncodeState st;
  st.pixels = pixels;
  st.width = width;
  st.height = height;
  st.channels = channels;
  st.out = out;
  // The row table is filled before the recovery point is set and freed with the state, so a jump
  // cannot leak it.
  st.rows.reset(new (std::nothrow) png_bytep[static_cast<size_t>(height)]);
  if (!st.rows) return ZV_ERR_NOMEM;
  // Input rows are packed without padding: five RGB pixels take 15 bytes, and the next row starts
  // at byte 15.
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
  for (int32_t y = 0; y < height; ++y) {
    st.rows[y] = const_cast<png_bytep>(pixels + rowBytes * static_cast<size_t>(y));
  }
  st.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (st.png) st.info = png_create_info_struct(st.png);
  bool ok = st.png && st.info && RunEncode(&st);
  if (st.png) png_destroy_write_struct(&st.png, st.info ? &st.info : nullptr);
  if (!ok) {
    out->clear();
    return ZV_ERR_ARG;
  }
  return ZV_OK;
}

namespace {

// Assembling single bytes works at odd addresses and on either byte order. Widening each byte
// first keeps the shift by 24 out of the sign bit of an int.
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

ZvResult ZvBmp_Decode(const uint8_t* data, size_t size, ZvPngImage* out) {
  if (!out) return ZV_ERR_ARG;
  *out = ZvPngImage();
  if (!data || size < 2 || data[0] != 'B' || data[1] != 'M') return ZV_ERR_UNKNOWN;
  // File header (14 bytes), then an info header of at least 40 bytes.
  if (size < 54) return ZV_ERR_ARG;
  const uint32_t offset = Le32(data + 10);
  const uint32_t header = Le32(data + 14);
  const int32_t width = static_cast<int32_t>(Le32(data + 18));
  const int32_t rawHeight = static_cast<int32_t>(Le32(data + 22));
  const uint16_t bits = Le16(data + 28);
  const uint32_t compression = Le32(data + 30);
  if (header < 40 || (bits != 24 && bits != 32) || (compression != 0 && compression != 3))
    return ZV_ERR_ARG;
  // Negating INT32_MIN would overflow, so it is refused before the height's sign is dropped.
  if (rawHeight == INT32_MIN) return ZV_ERR_ARG;
  const bool topDown = rawHeight < 0;
  const int32_t height = topDown ? -rawHeight : rawHeight;
  if (width < 1 || height < 1 || width > ZV_PNG_MAX_SIDE || height > ZV_PNG_MAX_SIDE)
    return ZV_ERR_ARG;
  const uint64_t bytesPerPixel = bits / 8;
  // File rows are padded to four bytes: five pixels at 24 bits are 15 bytes and take 16.
  const uint64_t stride = (uint64_t{static_cast<uint32_t>(width)} * bytesPerPixel + 3) & ~uint64_t{3};
  // The offset is tested first, so size - offset cannot wrap. With both sides capped the product
  // stays small, at most 16384 * 4096 bytes.
  if (offset > size || stride * static_cast<uint64_t>(height) > size - offset) return ZV_ERR_ARG;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::unique_ptr<uint8_t[]> rgba(new (std::nothrow) uint8_t[count * 4]);
  if (!rgba) return ZV_ERR_NOMEM;
  bool alpha = false;
  for (int32_t y = 0; y < height; ++y) {
    // A positive height means the last row is stored first: with three rows, output row 0 comes
    // from file row 2.
    const int32_t fileRow = topDown ? y : height - 1 - y;
    const uint8_t* src = data + offset + stride * static_cast<uint64_t>(fileRow);
    uint8_t* dst = rgba.get() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    for (int32_t x = 0; x < width; ++x, src += bytesPerPixel, dst += 4) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = bits == 32 ? src[3] : 255;
      // One pixel below 255 is enough to mark the image as having alpha; a 32-bit file whose
      // fourth bytes are all 255 counts as opaque.
      if (dst[3] != 255) alpha = true;
    }
  }
  out->width = width;
  out->height = height;
  out->hasAlpha = alpha;
  out->rgba = std::move(rgba);
  return ZV_OK;
}
