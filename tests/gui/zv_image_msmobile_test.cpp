// Images of the drawing layer: PNG files of every colour type and depth,
// written by libpng in the test, decoded into the two storage forms; damaged
// and hostile files fail cleanly with no image left (ASan checks the reads).
#include "gui/msmobile/zv_image_msmobile.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "gui/msmobile/zv_png.h"
#include "tests/gui/gui_rig_helper.h"

namespace {

// A loaded image, released at the end.
struct Loaded {
  ZvImage_Msmobile* image = new ZvImage_Msmobile;
  int ok;
  // LoadFromMemory's answer is kept, not asserted, so tests can also load files that must fail.
  // The base class's Init is called by its qualified name; the image's own Init, used in later
  // tests, takes an adaptor.
  explicit Loaded(const std::vector<uint8_t>& png) {
    image->ZvBase::Init();
    ok = image->LoadFromMemory(png.data(), png.size());
  }
  // The image is given back through Release(), not delete. A copied Loaded would release the same
  // image twice, so don't copy one.
  ~Loaded() { image->Release(); }
};

// Builds tightly packed RGB rows, top row first, whose colour depends on the position, so swapped
// or shifted pixels show up. The cast wraps at 256: x = 8 gives 320, stored as 64.
std::vector<uint8_t> Rgb8Rows(int32_t w, int32_t h) {
  std::vector<uint8_t> rows;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      rows.insert(rows.end(), {static_cast<uint8_t>(x * 40), static_cast<uint8_t>(y * 30), 200});
    }
  }
  return rows;
}

TEST(ZvImage_Msmobile, SixteenBitRgbaIsStrippedAndPremultiplied) {
  PngFixture s;
  s.colourType = PNG_COLOR_TYPE_RGBA;
  s.bitDepth = 16;
  // (255, 128, 0, 128) as 16-bit samples whose high bytes are those values.
  s.rows = {0xFF, 0xFF, 0x80, 0x80, 0x00, 0x00, 0x80, 0x80};
  Loaded l(MakePng(s));
  ASSERT_EQ(l.ok, 1);
  EXPECT_TRUE(l.image->HasAlpha());
  EXPECT_EQ(l.image->BytesPerPixel(), 4);
  uint8_t bytes[4];
  std::memcpy(bytes, l.image->Pixels32(), 4);
  // Colour is multiplied by alpha / 255: green 128 * 128 / 255 = 64, red 255 * 128 / 255 = 128.
  // The bytes lie in memory as B, G, R, A, which GetPixel returns as 0xAARRGGBB.
  EXPECT_EQ(bytes[0], 0);    // B
  EXPECT_EQ(bytes[1], 64);   // G
  EXPECT_EQ(bytes[2], 128);  // R
  EXPECT_EQ(bytes[3], 128);  // A
  EXPECT_EQ(l.image->GetPixel(0, 0), 0x80804000u);
}

TEST(ZvImage_Msmobile, ColourTypesAndDepthsLoad) {
  struct Case {
    const char* name;
    PngFixture fixture;
    bool alpha;
    uint32_t pixel0;  // GetPixel(0, 0)
    uint32_t pixel1;  // GetPixel(1, 0)
  };
  // The height stays at the fixture's default, which the loop below expects to be 1. With bit
  // depths under 8 a single byte holds both pixels, the left one in the high bits.
  auto make = [](int type, int depth, std::vector<uint8_t> rows, int32_t w = 2) {
    PngFixture s;
    s.width = w;
    s.colourType = type;
    s.bitDepth = depth;
    s.rows = std::move(rows);
    return s;
  };
  // Both pixels use entries with an alpha below 255: red with alpha 0 premultiplies to 0, green
  // with alpha 128 to 0x80008000.
  PngFixture palette = make(PNG_COLOR_TYPE_PALETTE, 8, {1, 2});
  palette.paletteRgb = {0, 0, 0, 255, 0, 0, 0, 255, 0};
  palette.trnsAlpha = {255, 0, 128};
  // The byte 0x12 packs indices 1 and 2. Without transparency the image goes into the 16-bit form.
  PngFixture paletteOpaque = make(PNG_COLOR_TYPE_PALETTE, 4, {0x12});
  paletteOpaque.paletteRgb = {0, 0, 0, 255, 0, 0, 0, 255, 0};
  // Opaque images lose low bits in 5-6-5 storage, and GetPixel returns them with a zero alpha
  // byte: 255 becomes F8 in red and blue but FC in green, and 85 (0x55) becomes 50, 54, 50. Images
  // with alpha keep 8 bits per channel: grey 100 at alpha 200 gives 100 * 200 / 255 = 78, or 0x4E.
  Case cases[] = {
      // Palette with transparency: entry 1 fully transparent, entry 2 half.
      {"palette+tRNS", palette, true, 0x00000000, 0x80008000},
      {"palette 4-bit", paletteOpaque, false, 0x00F80000, 0x0000FC00},
      // Grey below 8 bits is widened: 1 -> 255, 2 of 3 -> 170, 5 of 15 -> 85.
      {"grey 1-bit", make(PNG_COLOR_TYPE_GRAY, 1, {0x80}), false, 0x00F8FCF8, 0},
      {"grey 2-bit", make(PNG_COLOR_TYPE_GRAY, 2, {0x80}), false, 0x00A8A8A8, 0},
      {"grey 4-bit", make(PNG_COLOR_TYPE_GRAY, 4, {0x50}), false, 0x00505450, 0},
      {"grey 8-bit", make(PNG_COLOR_TYPE_GRAY, 8, {255, 0}), false, 0x00F8FCF8, 0},
      {"grey+alpha", make(PNG_COLOR_TYPE_GRAY_ALPHA, 8, {100, 200, 50, 255}), true, 0xC84E4E4E,
       0xFF323232},
      {"grey 16-bit", make(PNG_COLOR_TYPE_GRAY, 16, {0xFF, 0x00, 0x00, 0xFF}), false, 0x00F8FCF8,
       0},
      {"rgb", make(PNG_COLOR_TYPE_RGB, 8, {255, 0, 0, 0, 0, 255}), false, 0x00F80000, 0x000000F8},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> png = MakePng(c.fixture);
    // An empty result means the fixture could not be written; stopping here keeps that apart from
    // a decoder failure.
    ASSERT_FALSE(png.empty());
    Loaded l(png);
    ASSERT_EQ(l.ok, 1);
    EXPECT_EQ(l.image->GetWidth(), c.fixture.width);
    EXPECT_EQ(l.image->GetHeight(), 1);
    EXPECT_EQ(l.image->HasAlpha(), c.alpha);
    EXPECT_EQ(l.image->GetPixel(0, 0), c.pixel0);
    EXPECT_EQ(l.image->GetPixel(1, 0), c.pixel1);
  }
}

TEST(ZvImage_Msmobile, InterlacedLoadsLikePlain) {
  PngFixture plain;
  // Adam7 interlacing works in 8 x 8 blocks. Nine columns run into a second block and seven rows
  // stop short of a full one, so the passes differ in size.
  plain.width = 9;
  plain.height = 7;
  plain.colourType = PNG_COLOR_TYPE_RGB;
  plain.rows = Rgb8Rows(9, 7);
  PngFixture laced = plain;
  laced.interlaced = true;
  Loaded a(MakePng(plain));
  Loaded b(MakePng(laced));
  ASSERT_EQ(a.ok, 1);
  ASSERT_EQ(b.ok, 1);
  for (int32_t y = 0; y < 7; ++y) {
    for (int32_t x = 0; x < 9; ++x) ASSERT_EQ(a.image->GetPixel(x, y), b.image->GetPixel(x, y));
  }
  // Comparing the two images would miss an error common to both, so one pixel is checked against
  // its source: (64, 180, 200), where 64 is 320 wrapped as in Rgb8Rows.
  EXPECT_EQ(a.image->GetPixel(8, 6),
            ZvRgb565_Expand(ZvRgb565_FromColour(320 % 256 << 16 | 180 << 8 | 200)));
}

TEST(ZvImage_Msmobile, FullScreenBackgroundIsStoredOpaque) {
  std::vector<uint8_t> rgba(480 * 536 * 4, 0);
  for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = 255, rgba[i + 3] = 10;
  Loaded screen(MakeRgbaPng(480, 536, rgba));
  ASSERT_EQ(screen.ok, 1);
  EXPECT_FALSE(screen.image->HasAlpha());
  EXPECT_EQ(screen.image->BytesPerPixel(), 2);
  // The red is stored unscaled. Premultiplied by alpha 10 it would have dropped to 10 and read
  // back as 0x08, not 0xF8.
  EXPECT_EQ(screen.image->GetPixel(479, 535), 0x00F80000u);  // the alpha is dropped
  // One pixel narrower keeps its alpha.
  std::vector<uint8_t> narrow(479 * 536 * 4, 255);
  Loaded other(MakeRgbaPng(479, 536, narrow));
  ASSERT_EQ(other.ok, 1);
  // Alpha is kept here although all the pixels are fully opaque.
  EXPECT_TRUE(other.image->HasAlpha());
}

TEST(ZvImage_Msmobile, DamagedAndHostileFilesFailWithNoImage) {
  PngFixture good;
  good.width = 16;
  good.height = 16;
  good.colourType = PNG_COLOR_TYPE_RGB;
  good.rows = Rgb8Rows(16, 16);
  const std::vector<uint8_t> png = MakePng(good);
  // The undamaged file must load first, or the failures below would prove nothing about the
  // damage.
  ASSERT_EQ(Loaded(png).ok, 1);

  auto truncated = png;
  // FindChunk gives the offset of a chunk's length field, so the cut keeps the length, the type
  // and 12 bytes of data.
  truncated.resize(FindChunk(png, "IDAT") + 20);
  auto badIdatCrc = png;
  const size_t idat = FindChunk(png, "IDAT");
  // A chunk is a 4-byte big-endian length, a 4-byte type, the data and a CRC, so the CRC begins at
  // idat + 8 + idatLen.
  const uint32_t idatLen = uint32_t{png[idat]} << 24 | uint32_t{png[idat + 1]} << 16 |
                           uint32_t{png[idat + 2]} << 8 | png[idat + 3];
  badIdatCrc[idat + 8 + idatLen] ^= 0x55;
  auto badHeaderCrc = png;
  // The 8-byte signature, 8 bytes of length and type and 13 bytes of IHDR data put the header's
  // CRC at offset 29.
  badHeaderCrc[8 + 8 + 13] ^= 0x01;
  auto badSignature = png;
  badSignature[1] = 'Q';
  auto noEnd = png;
  noEnd.resize(FindChunk(png, "IEND"));
  auto flipped = png;
  flipped[idat + 8 + idatLen / 2] ^= 0xFF;  // inside the compressed data, CRC mismatch too

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    ZvResult code;
  };
  // Bytes without the PNG signature give ZV_ERR_UNKNOWN; once it matches, any fault listed gives
  // ZV_ERR_ARG. In 32 bits the overflowing size would wrap to 262144, a harmless-looking buffer.
  // The 4097 case carries its whole row, a filter byte plus three bytes per pixel, so only the
  // side limit can refuse it.
  const Case cases[] = {
      {"empty", {}, ZV_ERR_UNKNOWN},
      {"signature only", std::vector<uint8_t>(png.begin(), png.begin() + 8), ZV_ERR_ARG},
      {"truncated", truncated, ZV_ERR_ARG},
      {"bad IDAT CRC", badIdatCrc, ZV_ERR_ARG},
      {"bad IHDR CRC", badHeaderCrc, ZV_ERR_ARG},
      {"wrong signature", badSignature, ZV_ERR_UNKNOWN},
      {"no IEND", noEnd, ZV_ERR_ARG},
      {"damaged data", flipped, ZV_ERR_ARG},
      {"IHDR 100000x100000", RawPng(100000, 100000, 8, 6, 64), ZV_ERR_ARG},
      // 65536 x 16385 x 4 passes 2^32: no side may reach that far.
      {"32-bit overflowing size", RawPng(65536, 16385, 8, 6, 64), ZV_ERR_ARG},
      {"side 4097", RawPng(4097, 1, 8, 2, 4097 * 3 + 1), ZV_ERR_ARG},
      {"zero width", RawPng(0, 1, 8, 2, 1), ZV_ERR_ARG},
      {"bad depth", RawPng(1, 1, 3, 2, 4), ZV_ERR_ARG},
      {"too little data", RawPng(64, 64, 8, 2, 10), ZV_ERR_ARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZvPngImage out;
    // The decoder is called directly because the image reports only 0 or 1, not the code. For the
    // empty case data() may be null.
    EXPECT_EQ(ZvPng_Decode(c.bytes.data(), c.bytes.size(), &out), c.code);
    EXPECT_EQ(out.width, 0);
    EXPECT_EQ(out.rgba, nullptr);
    Loaded l(c.bytes);
    EXPECT_EQ(l.ok, 0);
    EXPECT_EQ(l.image->GetWidth(), 0);
    // An image that holds no pixels must refuse Init as well.
    EXPECT_EQ(l.image->Init(nullptr), 0);
  }
  // The largest side allowed loads.
  Loaded wide(RawPng(4096, 1, 8, 2, 4096 * 3 + 1));
  EXPECT_EQ(wide.ok, 1);
}

TEST(ZvImage_Msmobile, EncoderRoundTripsAndIsRepeatable) {
  std::vector<uint8_t> rgba;
  for (int i = 0; i < 5 * 3; ++i) {
    rgba.insert(rgba.end(), {static_cast<uint8_t>(i * 17), 3, static_cast<uint8_t>(255 - i),
                             static_cast<uint8_t>(i * 10)});
  }
  std::vector<uint8_t> a, b;
  ASSERT_EQ(ZvPng_Encode(rgba.data(), 5, 3, 4, &a), ZV_OK);
  ASSERT_EQ(ZvPng_Encode(rgba.data(), 5, 3, 4, &b), ZV_OK);
  EXPECT_EQ(a, b);
  ZvPngImage back;
  ASSERT_EQ(ZvPng_Decode(a.data(), a.size(), &back), ZV_OK);
  EXPECT_TRUE(back.hasAlpha);
  // The decoder returns straight alpha: pixel 0 has alpha 0 yet keeps its 3 and 255, which
  // premultiplying would have cleared. That step belongs to loading the image.
  EXPECT_EQ(std::memcmp(back.rgba.get(), rgba.data(), rgba.size()), 0);
  EXPECT_EQ(ZvPng_Encode(rgba.data(), 0, 3, 4, &a), ZV_ERR_ARG);
  EXPECT_EQ(ZvPng_Encode(rgba.data(), 5, 3, 2, &a), ZV_ERR_ARG);
}

TEST(ZvImage_Msmobile, LoadsThroughTheAdaptorsFileSystem) {
  GuiRig rig;
  PngFixture s;
  s.width = 3;
  s.height = 2;
  s.colourType = PNG_COLOR_TYPE_RGB;
  s.rows = Rgb8Rows(3, 2);
  WriteBytes(rig.folder / "pics/a.png", MakePng(s));
  rig.folder.Write("pics/not.png", "not a png at all");
  ZvImage* img = rig.adaptor->LoadImage("pics/a.png", 1);
  ASSERT_NE(img, nullptr);
  EXPECT_STREQ(img->GetName(), "pics/a.png");
  EXPECT_EQ(img->GetWidth(), 3);
  EXPECT_EQ(img->Init(rig.adaptor), 1);
  // The caller owns what LoadImage returns and must release it.
  img->Release();
  EXPECT_EQ(rig.adaptor->LoadImage("pics/not.png", 1), nullptr);
  EXPECT_EQ(rig.adaptor->LoadImage("pics/missing.png", 1), nullptr);
  EXPECT_EQ(rig.adaptor->CreateImage(0, 5), nullptr);
}

// A skin may ship a picture as a Windows bitmap: 24-bit rows bottom-up (as
// ImageMagick writes them), 32-bit rows top-down with alpha; damaged ones
// fail with no image.
TEST(ZvImage_Msmobile, BitmapsLoadAsThePngOfTheSamePixels) {
  PngFixture s;
  // Three 24-bit pixels take 9 bytes, which a bitmap pads to 12, so the decoder must skip padding
  // as well as turn the rows over.
  s.width = 3;
  s.height = 2;
  s.colourType = PNG_COLOR_TYPE_RGB;
  s.rows = Rgb8Rows(3, 2);
  GuiRig rig;
  const std::string png = rig.folder / "a.png";
  const std::string bmp = rig.folder / "a.bmp";
  WriteBytes(png, MakePng(s));
  // Where the convert command is missing or fails, this block is skipped and the hand-built bitmap
  // below is still tested.
  if (std::system(("convert '" + png + "' BMP3:'" + bmp + "' 2>/dev/null").c_str()) == 0) {
    std::ifstream in(bmp, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    ZvPngImage fromPng;
    ZvPngImage fromBmp;
    const std::vector<uint8_t> pngBytes = MakePng(s);
    ASSERT_EQ(ZvPng_Decode(pngBytes.data(), pngBytes.size(), &fromPng), ZV_OK);
    ASSERT_EQ(ZvBmp_Decode(bytes.data(), bytes.size(), &fromBmp), ZV_OK);
    ASSERT_EQ(fromBmp.width, 3);
    ASSERT_EQ(fromBmp.height, 2);
    EXPECT_FALSE(fromBmp.hasAlpha);
    EXPECT_EQ(std::memcmp(fromBmp.rgba.get(), fromPng.rgba.get(), 3 * 2 * 4), 0);
    // No file name is passed, so the format has to be recognised from the bytes.
    Loaded l(bytes);
    EXPECT_EQ(l.ok, 1);
    EXPECT_EQ(l.image->GetWidth(), 3);
  }
  // 1 x 2, 32 bits, top-down: the first row holds (10, 20, 30, 40).
  std::vector<uint8_t> b(54 + 8, 0);
  // A 14-byte file header and a 40-byte info header come before the pixels, hence the 54 at offset
  // 10. Numbers are little-endian; the negative height marks top-down rows, and the zero left at
  // offset 30 means uncompressed.
  b[0] = 'B';
  b[1] = 'M';
  b[10] = 54;
  b[14] = 40;
  b[18] = 1;
  b[22] = 0xFE;  // height -2
  b[23] = b[24] = b[25] = 0xFF;
  b[28] = 32;
  // Bitmap pixels are stored B, G, R, A; the decoder returns R, G, B, A with the colour not
  // multiplied by alpha.
  const uint8_t pixels[8] = {30, 20, 10, 40, 3, 2, 1, 255};
  std::memcpy(b.data() + 54, pixels, 8);
  ZvPngImage top;
  ASSERT_EQ(ZvBmp_Decode(b.data(), b.size(), &top), ZV_OK);
  EXPECT_TRUE(top.hasAlpha);
  const uint8_t want[8] = {10, 20, 30, 40, 1, 2, 3, 255};
  EXPECT_EQ(std::memcmp(top.rgba.get(), want, 8), 0);
  // Truncated, 8-bit, compressed, no mark: refused, nothing left.
  struct Bad {
    const char* name;
    size_t offset;
    uint8_t value;
    size_t size;
    ZvResult result;
  } bad[] = {{"truncated", 0, 'B', 60, ZV_ERR_ARG},
             {"8-bit", 28, 8, 62, ZV_ERR_ARG},
             {"RLE", 30, 1, 62, ZV_ERR_ARG},
             {"not a bitmap", 0, 'X', 62, ZV_ERR_UNKNOWN}};
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> d = b;
    // One byte is patched, then the size is set. The truncated case rewrites the 'B' already
    // there, so only its length differs: 60 of 62 bytes, two short of the last pixel.
    d[c.offset] = c.value;
    d.resize(c.size);
    ZvPngImage out;
    EXPECT_EQ(ZvBmp_Decode(d.data(), d.size(), &out), c.result);
    EXPECT_FALSE(out.rgba);
  }
}

}  // namespace
