#include "mixer/tonmesh_options.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <string_view>

#include "audio/zv_dsp.h"
#include "foundation/zv_file.h"
#include "foundation/zv_xml.h"
#include "mixer/mix_document.h"
#include "mixer/qel_context.h"
#include "mixer/tonmesh_core_glue.h"
#include "platform/pf_file.h"
#include "sound/synth_engine.h"

namespace {

// ---------------------------------------------------------------------------
// Writing

class Writer {
 public:
  explicit Writer(std::string* out) : s_(*out) {}

  Writer& Raw(std::string_view text) {
    s_.append(text.data(), text.size());
    return *this;
  }
  // name="value" after a blank.
  Writer& Int(const char* name, int64_t v) {
    s_ += ' ';
    s_ += name;
    s_ += "=\"";
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s_.append(buf, r.ptr);
    s_ += '"';
    return *this;
  }
  Writer& Text(const char* name, const std::string& v) {
    if (!TonmeshXml_IsText(v)) return *this;
    s_ += ' ';
    s_ += name;
    s_ += "=\"";
    s_ += TonmeshMix_EscapeText(v.data(), v.size());
    s_ += '"';
    return *this;
  }
  // The element's closing: "> </name>" and a line feed unless told.
  Writer& Close(const char* name, bool lineFeed = true) {
    s_ += "> </";
    s_ += name;
    s_ += '>';
    if (lineFeed) s_ += '\n';
    return *this;
  }

 private:
  std::string& s_;
};

// ---------------------------------------------------------------------------
// Reading

class Reader {
 public:
  Reader(const char* text, size_t length) : text_(text), end_(text ? text + length : text) {}

  // Selects the first element of that name; false when there is none.
  bool Element(std::string_view name) {
    const char* p = text_ ? TonmeshXml_FindElement(text_, end_, name) : nullptr;
    found_ = p != nullptr;
    if (found_) tag_ = TonmeshXml_TagAt(p, end_);
    return found_;
  }
  bool Int(std::string_view name, int32_t* out) const {
    std::string_view v;
    if (!found_ || !TonmeshXml_FindAttribute(tag_, name, &v) || v.empty()) return false;
    // Blanks, a sign and eleven digits say all a 32-bit value can.
    *out = ZvParseInt(std::string(v.substr(0, 32)).c_str());
    return true;
  }
  bool Text(std::string_view name, std::string* out) const {
    std::string_view v;
    if (!found_ || !TonmeshXml_FindAttribute(tag_, name, &v)) return false;
    return Keep(TonmeshMix_UnescapeText(v.data(), v.size()), out);
  }
  // An effect text: an apostrophe stands for a double quote (how older
  // files kept quotes), entities for their characters.
  bool FxText(std::string_view name, std::string* out) const {
    std::string_view v;
    if (!found_ || !TonmeshXml_FindAttribute(tag_, name, &v)) return false;
    std::string raw(v);
    std::replace(raw.begin(), raw.end(), '\'', '"');
    return Keep(TonmeshMix_UnescapeText(raw.data(), raw.size()), out);
  }

 private:
  // A value no document of ours can hold is refused, as if absent.
  static bool Keep(std::string text, std::string* out) {
    if (!TonmeshXml_IsText(text)) return false;
    *out = std::move(text);
    return true;
  }

  const char* text_;
  const char* end_;
  TonmeshXmlTag tag_{nullptr, nullptr};
  bool found_ = false;
};

// "rate,channels;" with the device's limits: each half is taken only when
// it is acceptable.
void ReadDefault2(const Reader& r, const TonmeshOptionsLimits& limits, TonmeshOptions* o) {
  std::string v;
  if (!r.Text("default2", &v) || v.empty()) return;
  const int32_t rate = ZvParseInt(v.substr(0, 32).c_str());
  if (rate > 0 && rate <= limits.maxRate) o->rate = rate;
  const size_t comma = v.find(',');
  if (comma == std::string::npos) return;
  const int32_t channels = ZvParseInt(v.substr(comma + 1, 32).c_str());
  if ((channels == 1 || channels == 2) && channels <= limits.maxChannels) o->channels = channels;
}

void ReadVolume(const Reader& r, TonmeshOptions* o) {
  int32_t v = 0;
  if (r.Int("midi", &v)) o->volume = std::clamp(v, 20, 127);
}

void ReadBars(const Reader& r, const char* name, int32_t maxBars, int32_t* out) {
  int32_t v = 0;
  if (!r.Int(name, &v) || v < 1) return;
  *out = maxBars > 0 ? std::min(v, maxBars) : v;
}

void ReadCount(const Reader& r, const char* name, int32_t* out) {
  int32_t v = 0;
  if (r.Int(name, &v)) *out = std::max(v, 0);
}

void ReadIndex(const Reader& r, const char* name, int32_t count, int32_t* out) {
  int32_t v = 0;
  if (r.Int(name, &v) && v >= 0 && v < count) *out = v;
}

void ReadFormatIndex(const Reader& r, int32_t* out) {
  int32_t v = 0;
  if (r.Int("fmtindex", &v) && v >= 0) *out = v;
}

// The elements both files hold in the same form.
void ReadShared(Reader& r, const TonmeshOptionsLimits& limits, TonmeshOptions* o) {
  if (r.Element("audio")) ReadDefault2(r, limits, o);
  if (r.Element("volume")) ReadVolume(r, o);
  if (r.Element("fileopen")) r.Int("fileopt", &o->fileOpt);
  if (r.Element("sample")) {
    r.Int("showadv", &o->sampleShowAdv);
    r.Int("fullname", &o->sampleFullName);
  }
  if (r.Element("fxeqopt")) r.Int("showadv", &o->fxeqShowAdv);
  if (r.Element("autopreviewopt")) r.Int("enabled", &o->autoPreview);
  if (r.Element("rtsend")) r.Int("selection", &o->rtsendSelection);
  if (r.Element("forceskin")) r.Text("value", &o->forceSkin);
  if (r.Element("showvolbar")) r.Int("value", &o->showVolBar);
  if (r.Element("aimfx3")) r.FxText("inputfx", &o->inputFxText);
  if (r.Element("fxmedit")) r.Int("level", &o->fxmeditLevel);
}

void ReadVoiceShared(const Reader& r, const TonmeshOptionsLimits& limits, TonmeshVoiceOptions* v) {
  r.Int("latency", &v->latency);
  r.Int("autotake", &v->autoTake);
  ReadBars(r, "recordbars", 0, &v->recordBars);
  ReadCount(r, "countdownbars", &v->countdownBars);
  r.Text("filename", &v->fileName);
  r.Int("showadv2", &v->showAdv2);
  r.Text("folderpath", &v->folderPath);
  r.Int("lemrl2", &v->lemrl2);
  r.Int("lemrlp2", &v->lemrlp2);
  (void)limits;
}

}  // namespace

// ---------------------------------------------------------------------------

void TonmeshOptions_Write(const TonmeshOptions& o, const std::string& eqElements,
                          std::string* out) {
  out->clear();
  Writer w(out);
  w.Raw("<?xml version=\"1.0\"?>\n<options>\n");
  w.Raw("  <version").Int("value", 2).Close("version");
  w.Raw("  <visual").Int("rule", o.visualRule);
  if (o.visualRule > 1) w.Text("name", o.visualName);
  w.Close("visual");
  {
    std::string d = std::to_string(o.rate) + "," + std::to_string(o.channels) + ";";
    w.Raw("  <audio").Text("default2", d).Close("audio");
  }
  w.Raw("  <fileopen").Int("fileopt", o.fileOpt).Close("fileopen");
  const TonmeshRecordOptions& rt = o.ringtone;
  w.Raw("  <ringtone")
      .Int("showoptions", rt.showOptions)
      .Int("recordtomidi", rt.recordToMidi)
      .Int("numberbars", rt.numberBars)
      .Int("rateindex2", rt.rateIndex)
      .Int("fmtindex", rt.formatIndex)
      .Int("autonumber", rt.autoNumber)
      .Text("audiofilename", rt.audioFileName)
      .Text("midifilename", rt.midiFileName)
      .Int("showadv", rt.showAdv)
      .Text("folderpath", rt.folderPath)
      .Close("ringtone");
  const TonmeshVoiceOptions& v = o.voice;
  w.Raw("  <voice")
      .Int("showoptions", v.showOptions)
      .Int("latency", v.latency)
      .Int("rateindex2", v.rateIndex)
      .Int("fmtindex", v.formatIndex)
      .Int("autonumber", v.autoNumber)
      .Int("inputfx", v.inputFx)
      .Text("filename", v.fileName)
      .Int("showadv2", v.showAdv2)
      .Text("folderpath", v.folderPath)
      .Int("recordbars", v.recordBars)
      .Int("countdownbars", v.countdownBars)
      .Int("autotake", v.autoTake)
      .Close("voice");
  // Two blanks before the attribute, as the element has always been written.
  w.Raw("  <aimfx3 ").Raw(" inputfx=\"").Raw(TonmeshFxText_Escape(o.inputFxText)).Raw("\"");
  w.Close("aimfx3");
  if (!o.lastPack.empty()) w.Raw("  <pak").Text("lastselected", o.lastPack).Close("pak");
  w.Raw("  <theme").Text("lastselected", o.lastTheme).Close("theme");
  w.Raw(eqElements);
  w.Raw("  <sample")
      .Int("showadv", o.sampleShowAdv)
      .Int("fullname", o.sampleFullName)
      .Close("sample");
  w.Raw("  <fxeqopt").Int("showadv", o.fxeqShowAdv).Close("fxeqopt");
  w.Raw("  <autopreviewopt").Int("enabled", o.autoPreview).Close("autopreviewopt");
  if (o.rtsendSelection != -1)
    w.Raw("  <rtsend").Int("selection", o.rtsendSelection).Close("rtsend");
  if (!o.forceSkin.empty()) w.Raw("  <forceskin").Text("value", o.forceSkin).Close("forceskin");
  w.Raw("  <showvolbar").Int("value", o.showVolBar).Close("showvolbar");
  const TonmeshDlsOptions& d = o.dls;
  w.Raw("  <dls")
      .Int("defred", d.defred)
      .Text("file", d.file)
      .Int("red", d.red)
      .Int("poly", d.poly)
      .Int("chorus", d.chorus)
      .Int("reverb", d.reverb)
      .Int("boost", d.boost)
      .Int("spmidi", d.spmidi)
      .Int("filter", d.filter)
      .Close("dls");
  // No line feed after fxmedit: the volume follows on its line.
  w.Raw("  <fxmedit").Int("level", o.fxmeditLevel).Close("fxmedit", false);
  w.Raw("  <volume").Int("midi", o.volume).Close("volume");
  w.Raw("</options>\n");
}

void TonmeshOptions_Read(const char* text, size_t length, const TonmeshOptionsLimits& limits,
                         TonmeshOptions* o) {
  if (!text || !o) return;
  Reader r(text, length);
  if (r.Element("version")) r.Int("value", &o->version);
  ReadShared(r, limits, o);
  if (r.Element("visual")) {
    r.Int("rule", &o->visualRule);
    r.Text("name", &o->visualName);
  }
  if (r.Element("ringtone")) {
    TonmeshRecordOptions& rt = o->ringtone;
    r.Int("showoptions", &rt.showOptions);
    r.Int("recordtomidi", &rt.recordToMidi);
    ReadBars(r, "numberbars", limits.maxBarsToRecord, &rt.numberBars);
    ReadIndex(r, "rateindex2", limits.recordRateCount, &rt.rateIndex);
    ReadFormatIndex(r, &rt.formatIndex);
    r.Int("autonumber", &rt.autoNumber);
    r.Text("audiofilename", &rt.audioFileName);
    r.Text("midifilename", &rt.midiFileName);
    r.Int("showadv", &rt.showAdv);
    r.Text("folderpath", &rt.folderPath);
  }
  if (r.Element("voice")) {
    TonmeshVoiceOptions& v = o->voice;
    r.Int("showoptions", &v.showOptions);
    ReadIndex(r, "rateindex2", limits.voiceRateCount, &v.rateIndex);
    ReadFormatIndex(r, &v.formatIndex);
    r.Int("autonumber", &v.autoNumber);
    r.Int("inputfx", &v.inputFx);
    ReadVoiceShared(r, limits, &v);
  }
  if (r.Element("pak")) r.Text("lastselected", &o->lastPack);
  if (r.Element("theme")) r.Text("lastselected", &o->lastTheme);
  if (r.Element("dls")) {
    TonmeshDlsOptions& d = o->dls;
    r.Int("defred", &d.defred);
    r.Text("file", &d.file);
    r.Int("red", &d.red);
    r.Int("poly", &d.poly);
    r.Int("chorus", &d.chorus);
    r.Int("reverb", &d.reverb);
    r.Int("boost", &d.boost);
    r.Int("spmidi", &d.spmidi);
    r.Int("filter", &d.filter);
  }
}

void TonmeshFixedOptions_Read(const char* text, size_t length, const TonmeshOptionsLimits& limits,
                              TonmeshFixedOptions* f, TonmeshOptions* o) {
  if (!text || !f || !o) return;
  Reader r(text, length);
  ReadShared(r, limits, o);
  auto lists = [&r](const char* element, std::string* rates, std::string* formats,
                    int32_t* rateDefault, int32_t* formatDefault) {
    if (!r.Element(element)) return;
    r.Text("rates", rates);
    r.Text("formats", formats);
    ReadIndex(r, "defrateind2", QelAppTonmeshCoreGlue::CountListEntries(rates->c_str()),
              rateDefault);
    ReadIndex(r, "defformatind", QelAppTonmeshCoreGlue::CountListEntries(formats->c_str()),
              formatDefault);
  };
  lists("rtformats", &f->recordRates, &f->recordFormats, &f->recordRateDefault,
        &f->recordFormatDefault);
  lists("recformats", &f->voiceRates, &f->voiceFormats, &f->voiceRateDefault,
        &f->voiceFormatDefault);
  o->ringtone.rateIndex = f->recordRateDefault;
  o->ringtone.formatIndex = f->recordFormatDefault;
  o->voice.rateIndex = f->voiceRateDefault;
  o->voice.formatIndex = f->voiceFormatDefault;

  if (r.Element("baseaudiorecordingname") && r.Text("value", &f->baseAudioRecordingName))
    o->voice.fileName = f->baseAudioRecordingName;
  if (r.Element("recordingname") && r.Text("value", &f->recordingName))
    o->ringtone.audioFileName = f->recordingName;
  if (r.Element("basefilename") && r.Text("value", &f->baseFileName))
    o->ringtone.midiFileName = f->baseFileName;
  int32_t v = 0;
  if (r.Element("maxbarstorecord") && r.Int("value", &v) && v > 0) f->maxBarsToRecord = v;
  if (f->maxBarsToRecord > 0)
    o->ringtone.numberBars = std::min(o->ringtone.numberBars, f->maxBarsToRecord);
  if (r.Element("voice")) {
    ReadVoiceShared(r, limits, &o->voice);
    r.FxText("compressor", &o->voice.compressor);
  }
  if (r.Element("ringtone")) {
    r.Int("recordtomidi", &o->ringtone.recordToMidi);
    r.Int("showadv", &o->ringtone.showAdv);
    r.Text("folderpath", &o->ringtone.folderPath);
  }
  if (r.Element("visopt")) r.Int("showrandom", &f->showRandomVisual);
  if (r.Element("autopreviewopt")) r.Int("timeout", &f->autoPreviewTimeout);
  if (r.Element("web")) r.Text("site", &f->webSite);
  if (r.Element("mail")) {
    r.Int("sendon", &f->mailSendOn);
    r.Text("block", &f->mailBlock);
    r.Text("ss", &f->mailSubject);
    r.Text("sb", &f->mailBody);
  }
  if (r.Element("product")) {
    r.Text("name", &f->productName);
    r.Int("plat", &f->productPlatform);
    r.Text("pname", &f->productShortName);
    r.Int("pub", &f->productPublisher);
    r.Text("load", &f->productLoad);
  }
}

// ---------------------------------------------------------------------------
// The core's operations

TonmeshOptionsLimits QelAppTonmeshCoreGlue::OptionLimits() const {
  TonmeshOptionsLimits l;
  l.recordRateCount = CountListEntries(fixed.recordRates.c_str());
  l.voiceRateCount = CountListEntries(fixed.voiceRates.c_str());
  l.maxBarsToRecord = fixed.maxBarsToRecord;
  return l;
}

ZvResult QelAppTonmeshCoreGlue::LoadDocument(const char* path, uint32_t maxBytes,
                                             std::string* text) {
  if (!path || !*path || !text) return ZV_ERR_ARG;
  std::unique_ptr<uint8_t[]> data;
  uint32_t size = 0;
  const std::string full = MakeDataPath(path);
  ZvStat st;
  if (ZvFile_Stat(full.c_str(), &st) == 0) {
    // The user's file hides the program's of that name, also when it is
    // too large to read: named, and kept as it is.
    if (st.mode != 0) return ZV_ERR_ARG;
    data.reset(ZvFile_ReadAll(full.c_str(), &size, maxBytes));
    if (!data && errno == EFBIG) PfFile_SayNotRead(full, PfFile_WhyNotRead(full, EFBIG, maxBytes));
  } else {
    return LoadProgramsDocument(path, maxBytes, text);
  }
  if (!data || size == 0) return ZV_ERR_ARG;
  text->assign(reinterpret_cast<const char*>(data.get()), size);
  return ZV_OK;
}

ZvResult QelAppTonmeshCoreGlue::LoadProgramsDocument(const char* path, uint32_t maxBytes,
                                                     std::string* text) {
  ZvFileSystem* fs = FileSystem();
  ZvStat st;
  if (!path || !*path || !text || !fs || fs->Stat(path, &st) != 0 || st.mode != 0) return ZV_ERR_ARG;
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> data(fs->LoadFile(path, &size, maxBytes));
  if (!data || size == 0) return ZV_ERR_ARG;
  text->assign(reinterpret_cast<const char*>(data.get()), size);
  return ZV_OK;
}

ZvResult QelAppTonmeshCoreGlue::ReadFixedOptions(const char* path) {
  std::string text;
  // A user's file of that name that cannot be read stands in for nothing:
  // without the program's own, there would be no recording formats.
  if (LoadDocument(path, TONMESH_OPTIONS_MAX_BYTES, &text) != ZV_OK &&
      LoadProgramsDocument(path, TONMESH_OPTIONS_MAX_BYTES, &text) != ZV_OK)
    return ZV_ERR_ARG;
  TonmeshFixedOptions f;
  TonmeshFixedOptions_Read(text.data(), text.size(), OptionLimits(), &f, &options);
  f.recordFormats = ExpandNameList(f.recordFormats.data(), f.recordFormats.size());
  f.voiceFormats = ExpandNameList(f.voiceFormats.data(), f.voiceFormats.size());
  fixed = std::move(f);
  keptFixedText = std::move(text);
  ApplyOptions();
  return ZV_OK;
}

ZvResult QelAppTonmeshCoreGlue::ReadOptions(const char* path) {
  if (!path || !*path) return ZV_ERR_ARG;
  std::string text;
  std::string why;
  const std::string full = MakeDataPath(path);
  optionsReadPath = full;
  optionsState = TonmeshKept_Read(full, TONMESH_OPTIONS_MAX_BYTES, "options", &text, &why);
  if (optionsState == TonmeshKeptState::kUnreadable ||
      optionsState == TonmeshKeptState::kNotAFile) {
    TonmeshKept_Report("options file", full, optionsState, why);
    KeepOptionsBaseline();
    return ZV_ERR_ARG;
  }
  // Missing on disk: the program's content may hold one.
  if (optionsState == TonmeshKeptState::kMissing &&
      LoadDocument(path, TONMESH_OPTIONS_MAX_BYTES, &text) != ZV_OK)
    return ZV_ERR_ARG;
  TonmeshOptions_Read(text.data(), text.size(), OptionLimits(), &options);
  keptOptionsText = std::move(text);
  ApplyOptions();
  return ZV_OK;
}

void QelAppTonmeshCoreGlue::KeepOptionsBaseline() { OptionsText(&optionsBaseline); }

int32_t TonmeshDls_SynthFlags(const TonmeshDlsOptions& dls) {
  return (dls.reverb != 0 ? KSYNTH_OPTION_REVERB : 0) | (dls.chorus != 0 ? KSYNTH_OPTION_CHORUS : 0) |
         (dls.filter != 0 ? KSYNTH_OPTION_ARTICULATION_FILTER : 0);
}

int32_t TonmeshDls_Voices(const TonmeshDlsOptions& dls) { return std::clamp(dls.poly, 0, 256); }

void QelAppTonmeshCoreGlue::ApplyOptions() {
  if (QelContext* ctx = core_->Context()) {
    ctx->flags[0] = options.dls.defred != 0 ? 1 : 0;
    // Synthesisers made from now on (cells, previews, the synth editor)
    // take these.
    ctx->synthFlags = TonmeshDls_SynthFlags(options.dls);
    ctx->synthVoices = TonmeshDls_Voices(options.dls);
  }
  SelectRecordFormat();
  SelectVoiceFormat();
  if (options.rate != core_->mixRate || options.channels != core_->mixChannels) {
    ZvMutexLock lock(core_->appLock);
    core_->SetMixFormat(options.rate, options.channels);
  }
  SetVolumeIndex(options.volume);
}

void QelAppTonmeshCoreGlue::OptionsText(std::string* out) const {
  std::string eqLines;
  TonmeshEq_WriteElement(5, eq.name5, eq.gains5, &eqLines);
  TonmeshEq_WriteElement(10, eq.name10, eq.gains10, &eqLines);
  TonmeshEq_WriteBypassElement(eq.bypass, &eqLines);
  TonmeshOptions_Write(options, eqLines, out);
}

ZvResult QelAppTonmeshCoreGlue::WriteOptions(const char* path) {
  if (!path || !*path) return ZV_ERR_ARG;
  std::string text;
  OptionsText(&text);
  const std::string full = MakeDataPath(path);
  // Options that did not change since the start or the last write are not
  // written again.
  if (text == optionsBaseline) return ZV_OK;
  // What is in the options file's place is the user's: a folder or FIFO is
  // never written (the start named it), a file that could not be read is
  // replaced only by a change, and then kept beside.
  const bool ours = full == optionsReadPath;
  if (ours && optionsState == TonmeshKeptState::kNotAFile) return ZV_OK;
  if (ours && optionsState == TonmeshKeptState::kUnreadable) {
    if (TonmeshKept_SetAside(full, nullptr) != 0) {
      NoteUnsaved(full);
      return ZV_ERR_ARG;
    }
    optionsState = TonmeshKeptState::kMissing;
  }
  // A fresh storage root has no configuration folder yet.
  ZvFile_CreateParentDirectories(full.c_str());
  if (TonmeshMix_WriteFileAtomic(full.c_str(), text.data(), text.size(), renameFile) == ZV_OK) {
    optionsBaseline = std::move(text);
    return ZV_OK;
  }
  NoteUnsaved(full);
  return ZV_ERR_ARG;
}

void QelAppTonmeshCoreGlue::SetVolumeIndex(int32_t index) {
  options.volume = std::clamp(index, 0, 127);
  const int32_t gain = ZvDsp_VolumeCurve()[options.volume];
  ZvMutexLock lock(core_->appLock);
  core_->masterVolume = gain;
}
