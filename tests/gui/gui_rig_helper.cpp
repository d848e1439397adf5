/*
 * Sets up an in-memory host over an RGB565 buffer, lets tests draw into it and reads the result
 * back as pixel counts or text pictures. FakeFont measures by plain multiplication, and Probe
 * turns what reaches it into strings in a log that several probes can share, so a test can compare
 * order as well as content. The PNG part makes image bytes in two ways: MakePng goes through
 * libpng, while RawPng assembles chunks by hand and so escapes libpng's checks on the header
 * values.
 */
#include "tests/gui/gui_rig_helper.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>

GuiRig::GuiRig(int32_t w, int32_t h) {
  adaptor = ZvGuiAdaptor_Msmobile::Create(&context, folder.path().c_str(), "/");
  if (adaptor) host = static_cast<ZvHostSurface_Msmobile*>(adaptor->CreateHostSurface(nullptr));
  if (host) host->SetClientSize(w, h);
  buffer.Create(w, h);
}

// Releases in reverse order of creation, because the adaptor made the host. Either pointer is null
// when its creation failed.
GuiRig::~GuiRig() {
  if (host) host->Release();
  if (adaptor) adaptor->Release();
}

std::unique_ptr<ZvGraphicsContext> GuiRig::Context() {
  return std::make_unique<ZvGraphicsContext>(&buffer, host, 0, 0, buffer.width, buffer.height);
}

void GuiRig::Clear(ZvColour c) {
  std::fill(buffer.pixels.begin(), buffer.pixels.end(), ZvRgb565_FromColour(c));
}

// A negative w or h reaches to the buffer's edge: with a 240 wide buffer, x = 4 and w = -1 cover
// 236 columns. Positions outside the buffer are skipped. Colours are compared after reduction to
// RGB565, so two that differ only in the dropped low bits count as equal.
int GuiRig::Count(ZvColour c, int32_t x, int32_t y, int32_t w, int32_t h) const {
  if (w < 0) w = buffer.width - x;
  if (h < 0) h = buffer.height - y;
  const uint16_t want = ZvRgb565_FromColour(c);
  int n = 0;
  for (int32_t j = y; j < y + h; ++j) {
    for (int32_t i = x; i < x + w; ++i) {
      if (i >= 0 && j >= 0 && i < buffer.width && j < buffer.height && buffer.At(i, j) == want) ++n;
    }
  }
  return n;
}

// Unlike Count, this asks the buffer for every position unchecked, so the rectangle must lie
// inside it. Each row ends in a newline: a 2x2 area matching only at its top left gives "#." and
// then "..".
std::string GuiRig::Picture(ZvColour c, int32_t x, int32_t y, int32_t w, int32_t h) const {
  const uint16_t want = ZvRgb565_FromColour(c);
  std::string s;
  for (int32_t j = y; j < y + h; ++j) {
    for (int32_t i = x; i < x + w; ++i) s += buffer.At(i, j) == want ? '#' : '.';
    s += '\n';
  }
  return s;
}

int32_t FakeFont::DrawText(ZvGraphicsContext*, ZvBackBuffer565*, int32_t x, int32_t y,
                           const char* text, int32_t count, ZvColour) {
  calls.push_back(Call{x, y, count});
  return TextWidthN(text, count);
}

// Stops at the terminator or after count bytes, whichever comes first, and null measures 0. With 6
// pixel characters, "abc" and a count of 2 give 12. TextWidth relies on this by passing the
// largest count.
int32_t FakeFont::TextWidthN(const char* text, int32_t count) {
  int32_t n = 0;
  for (const char* p = text; p && *p && n < count; ++p) ++n;
  return n * charWidth_;
}

// The division rounds down, so a character that fits only in part is left out: 20 pixels at 6 each
// hold 3. The text's length caps the answer, and the character width must not be 0.
int32_t FakeFont::CharsThatFit(const char* text, int32_t maxWidth) {
  int32_t n = static_cast<int32_t>(std::strlen(text ? text : ""));
  return std::min(n, maxWidth / charWidth_);
}

// ---------------------------------------------------------------------------

int Probe::Log(const std::string& what, ZvMouseEvent* e) {
  // The position logged is local to the widget, not the host's. The answer is the one fixed at
  // construction, so a test chooses what the pointer handlers return.
  log_->push_back(what + ":" + label_ + "@" + std::to_string(e->localX) + "," +
                  std::to_string(e->localY));
  return answer_;
}

void Probe::Paint(ZvGraphicsContext* gc) {
  log_->push_back("paint:" + label_);
  if (!ZvColour_IsNone(fill)) gc->FillRect(0, 0, fill, GetWidth(), GetHeight());
}

int Probe::OnPointerDown(ZvMouseEvent* e) { return Log("down", e); }
int Probe::OnPointerUp(ZvMouseEvent* e) { return Log("up", e); }
int Probe::OnPointerMove(ZvMouseEvent* e) { return Log("move", e); }
int Probe::OnPointerDoubleTap(ZvMouseEvent* e) { return Log("double", e); }

int Probe::HandleEvent(ZvKeyEvent* e) {
  log_->push_back("key:" + label_ + ":" + std::to_string(e->keyCode));
  return 1;
}

void Probe::HandleMessage(ZvMessage* m) {
  log_->push_back("msg:" + label_ + ":" + std::to_string(m->code));
}

Probe* AddProbe(ZvHostSurface* host, ZvWidget* parent, std::vector<std::string>* log,
                const char* name, int32_t x, int32_t y, int32_t w, int32_t h, int32_t z,
                int answer) {
  auto* p = new Probe(log, name, answer);
  p->Attach(host);
  p->SetName(name);
  p->SetSize(w, h);
  if (parent) {
    parent->AddChild(p, z);
    p->SetPosition(x, y);
  } else {
    // A root is sized and placed before the host receives it, whereas a child gets its position
    // after joining its parent.
    p->SetPosition(x, y);
    host->SetRootWidget(p);
  }
  return p;
}

// ---------------------------------------------------------------------------

namespace {

// The io pointer is the vector that MakePng gave to png_set_write_fn; libpng delivers its output
// in pieces, which are appended in order.
void Collect(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// An empty function is needed because, given null, libpng falls back to its own flush, which takes
// the io pointer for a FILE.
void NoFlush(png_structp) {}

// PNG integers are big-endian, so 258 is stored as 0, 0, 1, 2.
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<uint8_t>(v >> s));
}

// The length counts the data alone, while the CRC covers type and data but not the length. An
// empty IEND therefore takes 12 bytes: length 0, type and CRC.
void PutChunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out->insert(out->end(), body.begin(), body.end());
  Put32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

}  // namespace

std::vector<uint8_t> MakePng(const PngFixture& fixture) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const int channels = fixture.colourType == PNG_COLOR_TYPE_RGBA         ? 4
                       : fixture.colourType == PNG_COLOR_TYPE_RGB        ? 3
                       : fixture.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                         : 1;
  // Rows are padded to whole bytes: 5 pixels of one 2-bit channel are 10 bits and take 2 bytes.
  // The fixture's rows must hold this many bytes times the height.
  const size_t rowBytes =
      (static_cast<size_t>(fixture.width) * channels * fixture.bitDepth + 7) / 8;
  std::vector<png_bytep> rows(static_cast<size_t>(fixture.height));
  for (int32_t y = 0; y < fixture.height; ++y) {
    rows[y] = const_cast<png_bytep>(fixture.rows.data() + rowBytes * y);
  }
  std::vector<png_color> palette;
  // An incomplete last entry is dropped: 7 bytes give 2 colours.
  for (size_t i = 0; i + 2 < fixture.paletteRgb.size(); i += 3) {
    palette.push_back(
        png_color{fixture.paletteRgb[i], fixture.paletteRgb[i + 1], fixture.paletteRgb[i + 2]});
  }
  // Everything with a destructor exists before the recovery point.
  if (setjmp(png_jmpbuf(png))) {
    // A libpng error in the calls below jumps back to here, and the bytes collected so far are
    // given up for an empty answer.
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, Collect, NoFlush);
  png_set_IHDR(png, info, fixture.width, fixture.height, fixture.bitDepth, fixture.colourType,
               fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Palette and transparency must be set before png_write_info, which writes them out along with
  // the header.
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!fixture.trnsAlpha.empty()) {
    png_set_tRNS(png, info, fixture.trnsAlpha.data(), static_cast<int>(fixture.trnsAlpha.size()),
                 nullptr);
  }
  png_write_info(png, info);
  // Writes all the rows and, for an interlaced fixture, makes the Adam7 passes itself.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<uint8_t> MakeRgbaPng(int32_t w, int32_t h, const std::vector<uint8_t>& rgba) {
  PngFixture s;
  s.width = w;
  s.height = h;
  s.colourType = PNG_COLOR_TYPE_RGBA;
  s.rows = rgba;
  return MakePng(s);
}

std::vector<uint8_t> RawPng(uint32_t w, uint32_t h, uint8_t depth, uint8_t colourType,
                            size_t idatBytes) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  Put32(&ihdr, w);
  Put32(&ihdr, h);
  // The three zeros are the compression method, the filter method and no interlacing, which
  // completes the 13 bytes of an IHDR.
  ihdr.insert(ihdr.end(), {depth, colourType, 0, 0, 0});
  PutChunk(&out, "IHDR", ihdr);
  std::vector<uint8_t> raw(idatBytes, 0);
  // compressBound gives the worst case for the buffer; compress then stores the real size in
  // packedSize, and the resize cuts off the rest.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(packedSize);
  PutChunk(&out, "IDAT", packed);
  PutChunk(&out, "IEND", {});
  return out;
}

// The offset is that of the chunk's length field, so the type is at +4 and the data at +8. The
// search starts behind the 8-byte signature, which is why 0 can mean not found. Each step adds the
// data length plus 12: a 13-byte IHDR at 8 leads to 33.
size_t FindChunk(const std::vector<uint8_t>& png, const char* type) {
  for (size_t at = 8; at + 8 <= png.size();) {
    const uint32_t len = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 |
                         uint32_t{png[at + 2]} << 8 | png[at + 3];
    if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
    at += 12 + static_cast<size_t>(len);
  }
  return 0;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Opening a stream does not create folders, so the parents are made first.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}
