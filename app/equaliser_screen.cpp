// The equaliser panel over the mixer (screen 5): its areas from the skin's
// "<fxeq" section, opening and closing it, and its paint (a slider per band
// with the band's gain, the focused area framed).

#include <algorithm>
#include <string>
#include <vector>

#include "app/tonmesh_app.h"
#include "gui/zv_graphics_context.h"

namespace {

// The help line of the panel while the equaliser is off.
constexpr int32_t kTextEqOff = 272;

}  // namespace

TonmeshEqPanel TonmeshEq_PanelOfSkin(const TonmeshSkinFxEq& fx) {
  TonmeshEqPanel panel;
  // Each map entry: the area's action (a band, or -1, -2, -3), its left,
  // top, width and height; what follows is the skin's own.
  const int32_t n = std::min(fx.mapCount, TonmeshSkinFxEq::kMaxMap);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t* m = fx.map[i];
    TonmeshEqArea a;
    a.action = m[0] >= -3 ? m[0] : TONMESH_EQ_ACTION_INERT;
    a.left = m[1];
    a.top = m[2];
    a.right = m[1] + std::max(m[3], 0);
    a.bottom = m[2] + std::max(m[4], 0);
    panel.areas.push_back(a);
  }
  // Left and right move the focus along the areas (staying at the ends);
  // up and down change the focused band.
  const int32_t count = static_cast<int32_t>(panel.areas.size());
  for (int32_t i = 0; i < count; ++i) {
    TonmeshEqArea& a = panel.areas[static_cast<size_t>(i)];
    a.link[0] = std::max(i - 1, 0);
    a.link[1] = std::min(i + 1, count - 1);
    a.link[2] = a.link[3] = -1;
  }
  panel.initialFocus = std::clamp(fx.initfocus, 0, std::max(count - 1, 0));
  panel.sliderTop = fx.bary;
  panel.sliderHeight = fx.barh;
  return panel;
}

void QelAppTonmeshCoreScreens::InstallEqualiserScreen() {
  SetKindAction(TONMESH_KIND_EQUALISER, [this]() {
    OpenEqualiser();
    return 0;
  });
  TonmeshScreenHandler eq;
  eq.itemChosen = [this]() {
    // Closing the panel goes on to the preset list; the other areas keep it.
    if (glue_.EqCommand() == TONMESH_EQ_CLOSE_PANEL) {
      ShowEqPresetList();
      return 0;
    }
    Invalidate(0);
    return 0;
  };
  // Switched off, the help line says so, and how to switch it on again.
  eq.helpLine = [this]() {
    return glue_.eq.bypass ? std::string(GetText(kTextEqOff))
                           : ListHelpLineText(TONMESH_SCREEN_EQUALISER);
  };
  SetScreenHandler(TONMESH_SCREEN_EQUALISER, std::move(eq));

  TonmeshScreenHandler presets;
  presets.itemChosen = [this]() {
    ListList* list = ListOfScreen(TONMESH_SCREEN_EQ_PRESETS);
    if (!list) return 0;
    const int32_t row = list->GetSelectedIndex();
    // Commands, renames and deletes stay on the list; a loaded preset
    // goes back to the mixer.
    const bool command = glue_.eq.listMode != 0 || row < glue_.eq.commandRows;
    const int32_t r = glue_.LoadEqPreset(row);
    FillEqPresetListScreen();
    return command ? 0 : r;
  };
  presets.leave = [this](int32_t) { glue_.eq.listMode = 0; };
  SetScreenHandler(TONMESH_SCREEN_EQ_PRESETS, std::move(presets));
}

void QelAppTonmeshCoreScreens::ToggleEqBypass() {
  glue_.SetEqBypass(glue_.eq.bypass ? 0 : 1);
  // Kept at once, with the gains.
  glue_.WriteOptions();
  Invalidate(0);
}

void QelAppTonmeshCoreScreens::ShowEqPresetList() {
  SetScreen(TONMESH_SCREEN_EQ_PRESETS);
  FillEqPresetListScreen();
}

void QelAppTonmeshCoreScreens::FillEqPresetListScreen() {
  ListList* list = ListOfScreen(TONMESH_SCREEN_EQ_PRESETS);
  if (!list) return;
  // The glue has the rows ready after closing the panel or choosing a row.
  if (glue_.eq.rows.empty()) glue_.FillEqPresetList();
  std::vector<const char*> texts;
  for (const std::string& r : glue_.eq.rows) texts.push_back(r.c_str());
  texts.push_back(nullptr);
  BeginListUpdate();
  list->SetItems(texts.data(), nullptr, nullptr, 0);
  EndListUpdate();
  const int32_t count = static_cast<int32_t>(glue_.eq.rows.size());
  if (count > 0) list->SelectIndex(std::clamp(glue_.eq.selectedRow, 0, count - 1), -1);
  Invalidate(0);
}

void QelAppTonmeshCoreScreens::OpenEqualiser() {
  if (!skin_) return;
  glue_.eq.panel = TonmeshEq_PanelOfSkin(skin_->FxEq());
  glue_.eq.focus = glue_.eq.panel.initialFocus;
  glue_.SaveEqState();
  SetScreen(TONMESH_SCREEN_EQUALISER);
}

void QelAppTonmeshCoreScreens::DrawEqualiser(ZvGraphicsContext* gc) {
  if (!gc || !skin_ || !draw_) return;
  const TonmeshEqState& eq = glue_.eq;
  const TonmeshSkinFxEq& fx = skin_->FxEq();
  const TonmeshSkinUi& ui = skin_->Ui();
  const ZvColour fill = static_cast<ZvColour>(skin_->Colours().fxbarfillc);
  const ZvColour track = static_cast<ZvColour>(skin_->Colours().timetextfillc);
  const int32_t top = eq.panel.sliderTop;
  const int32_t height = std::max(eq.panel.sliderHeight, 1);
  const int32_t middle = top + height / 2;
  for (size_t i = 0; i < eq.panel.areas.size(); ++i) {
    const TonmeshEqArea& a = eq.panel.areas[i];
    const int32_t w = a.right - a.left, h = a.bottom - a.top;
    if (w <= 0 || h <= 0) continue;
    if (a.action >= 0 && a.action < eq.bandCount && a.action < TONMESH_EQ_MAX_BANDS) {
      gc->FillRect(a.left, a.top, track, w, h);
      // The gain in steps of the band, +14 at the slider's top.
      const int32_t step = std::max(eq.Steps()[a.action], 1);
      const int32_t k = std::clamp(eq.Gains()[a.action] / step, -TONMESH_EQ_STEPS, TONMESH_EQ_STEPS);
      const int32_t y = top + (TONMESH_EQ_STEPS - k) * height / (2 * TONMESH_EQ_STEPS);
      const int32_t from = std::min(y, middle), to = std::max(y, middle);
      gc->FillRect(a.left + 2, from, fill, std::max(w - 4, 1), std::max(to - from, 2));
      // The band's frequency above it.
      if (ZvFont* font = draw_->Font(ui.fontcell)) {
        const int32_t lh = font->GetHeight();
        gc->DrawTextFitted(font, a.left - 4, a.top - lh - 1, w + 8, lh,
                           TonmeshEq_BandLabel(eq.BaseFrequency(), eq.Five(), a.action).c_str(),
                           ZV_TEXT_CENTRE, static_cast<ZvColour>(ui.specialcol));
      }
    } else {
      gc->DrawRect(a.left, a.top, static_cast<ZvColour>(ui.specialcol), w, h);
      // The area that closes the panel leads to the presets: it says so.
      if (a.action == TONMESH_EQ_ACTION_CLOSE) {
        if (ZvFont* font = draw_->Font(ui.fontcell))
          gc->DrawTextInRect(font, a.left + 2, a.top, w - 4, h,
                             GetText(TONMESH_TXT_EQ_PRESETS_TITLE), 0x7FFFFFFF, ZV_TEXT_VCENTRE,
                             static_cast<ZvColour>(ui.specialcol));
      }
    }
    if (fx.drawfocus && static_cast<int32_t>(i) == eq.focus)
      draw_->DrawCellFrame(gc, static_cast<ZvColour>(ui.focuscol), a.left, a.top, a.right,
                           a.bottom, 0);
  }
}
