#pragma once
// gui.xml: the text that describes a dialog. One or more
//
//   <dialog sw="240" sh="320" dw="240" dh="268" df="10" cat="..." title="...">
//     <item type="button" name="okbutton" x="10" y="240" w="60" h="20" text="ok"></item>
//     ...
//   </dialog>
//
// elements, each a size variant of the same dialog. Elements are found by
// scanning for "<dialog" and the next "</dialog>", "<item" and the next
// "</item>"; nothing else in the file is read. An attribute is its name, '='
// and a double quote (any case), its value running to the next double quote;
// the name counts only at the start of the searched text or after white
// space, so h=" is never found inside litemdepth=". Dialog attributes are
// looked up over the whole <dialog> element, so they belong in its opening
// tag.
//
// The parse yields typed records (ZvGuiXmlDescription); ZvGuiXml_Free
// releases them. Everything in the text is untrusted: every scan is bounded
// by the length given, and a description outside the format's limits fails
// as a whole.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/zv_base.h"
#include "gui/zv_graphics_context.h"

class ZvGadget;
class ZvGuiAdaptor;
class ZvSkin;

// What a gadget calls when the user acts on it: the gadget, the context
// word the dialog's builder gave (usually the dialog) and the event code (0
// for a button press or a checkbox toggle; 32050/32051 from lists; 32052
// from edit fields).
using ZvGadgetAction = int32_t (*)(ZvGadget* gadget, void* context, int32_t code);

// One entry of a builder's action table; the table ends with a null name.
// An item whose name equals an entry's name (ASCII case ignored) gets its
// action.
struct ZvDialogAction {
  const char* name;
  ZvGadgetAction action;
};

// Item type codes.
constexpr uint8_t ZV_ITEM_BUTTON = 1;
constexpr uint8_t ZV_ITEM_FRAME = 2;
constexpr uint8_t ZV_ITEM_TEXT = 3;
constexpr uint8_t ZV_ITEM_SLIDER = 4;
constexpr uint8_t ZV_ITEM_CHECKBOX = 5;
constexpr uint8_t ZV_ITEM_RADIO = 6;
constexpr uint8_t ZV_ITEM_LIST = 7;
constexpr uint8_t ZV_ITEM_EDITTEXT = 8;
constexpr uint8_t ZV_ITEM_KNOB = 9;
constexpr uint8_t ZV_ITEM_PICTURE = 10;
constexpr uint8_t ZV_ITEM_TEXTAREA = 11;
constexpr uint8_t ZV_ITEM_XY = 12;
constexpr uint8_t ZV_ITEM_LAST = 12;

// Colour-set bits: which of c1..c4 the item gives (they override the skin).
constexpr uint32_t ZV_COLOUR_ALL = 1;
constexpr uint32_t ZV_COLOUR_C1 = 2;
constexpr uint32_t ZV_COLOUR_C2 = 4;
constexpr uint32_t ZV_COLOUR_C3 = 8;
constexpr uint32_t ZV_COLOUR_C4 = 16;

// The format's limits: more dialogs, or a longer catalogue name or title,
// fail the parse.
constexpr int32_t ZV_GUIXML_MAX_DIALOGS = 100;
constexpr size_t ZV_GUIXML_MAX_CAT = 255;
constexpr size_t ZV_GUIXML_MAX_TITLE = 254;

struct ZvGuiXmlItem {
  uint32_t colourSet = 0;  // ZV_COLOUR_C1..C4 for each of c1..c4 given
  uint8_t type = 0;        // ZV_ITEM_*
  std::string name;
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
  bool hasText = false;  // text given and not empty
  std::string text;
  ZvColour c1 = 0;
  ZvColour c2 = 0;
  ZvColour c3 = 0xFFFFFF;
  ZvColour c4 = 0xFFFFFF;  // 0 for lists, 0xEEEEEE for frames
  int32_t c5 = 0;
  int32_t value = 0;  // 100 for sliders and knobs, 2 for frames
  int32_t hidden = 0;
  int32_t style = 0;
  int32_t listItemDepth = 0;
  int32_t listSeparatorFlag = 0;
  ZvColour listSeparatorColour = 0;
  ZvColour listBorderColour = 0xFF000000u;  // no colour: not drawn
  ZvColour sliderBackgroundColour = 0;
  ZvGadgetAction action = nullptr;

  // The text, or null when none was given.
  const char* Text() const { return hasText ? text.c_str() : nullptr; }
};

struct ZvGuiXmlDialog {
  int32_t forceSize = 0;
  int32_t sw = 0;  // the screen this variant is made for; 0: no preference
  int32_t sh = 0;
  int32_t dw = 0;  // the design size: the items' coordinate space (>= 1)
  int32_t dh = 0;
  bool hasTitle = false;
  std::string title;
  bool hasFlags = false;
  std::string flags;
  int32_t df = 0;   // gadget font height
  int32_t dtf = 0;  // title font height
  std::string cat;  // catalogue name; empty for none
  std::vector<ZvGuiXmlItem> items;  // at least one
};

struct ZvGuiXmlDescription {
  std::vector<ZvGuiXmlDialog> dialogs;  // file order, 1..ZV_GUIXML_MAX_DIALOGS
};

// Reads a description: "<skin>/" + path through the adaptor when a skin is
// registered ("skinclass"), else (or when that finds nothing) the path
// itself through the file system. A new[] NUL-terminated buffer (the caller
// frees it with delete[]) with its length, or ZV_ERR_ARG when nothing is
// found.
ZvPtrResult<char> ZvGuiXml_Load(ZvGuiAdaptor* adaptor, const char* path, uint32_t* outLength);

// Parses length bytes of text (no NUL needed). actions may be null; skin
// (may be null) gives the sliders' default background (its setting 24).
// 1 with *out a new description (free it with ZvGuiXml_Free), or 0 with
// *out null: no <dialog>, a <dialog> without its end or without items, an
// <item> outside its dialog or without its end, an item without a type or
// with one no keyword begins, dw or dh below 1, more than 100 dialogs, a cat
// over 255 bytes or a title over 254.
int ZvGuiXml_Parse(const char* text, uint32_t length, const ZvDialogAction* actions,
                   ZvGuiXmlDescription** out, ZvSkin* skin);

void ZvGuiXml_Free(ZvGuiXmlDescription* description);

// The item type of a type value, 0 when no keyword begins with it (ASCII case
// ignored, in the order button, frame, text, textarea, slider, xy, checkbox,
// radio, list, edittext, textedit, knob, picture; the empty value is a
// button).
uint8_t ZvGuiXml_TypeOf(const char* value, size_t length);
