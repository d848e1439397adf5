#include "mixer/tonmesh_options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "audio/zv_dsp.h"
#include "foundation/zv_file.h"
#include "foundation/zv_string.h"
#include "foundation/zv_xml.h"
#include "mixer/kept_file.h"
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
  Reader(const char* text, size_t length, std::vector<TonmeshRefusedValue>* refused)
      : text_(text), end_(text ? text + length : text), refused_(refused) {}

  // Selects the first element of that name; false when there is none.
  bool Element(std::string_view name) {
    const char* p = text_ ? TonmeshXml_FindElement(text_, end_, name) : nullptr;
    found_ = p != nullptr;
    if (found_) {
      tag_ = TonmeshXml_TagAt(p, end_);
      element_ = name;
    }
    return found_;
  }
  // An integer attribute, read with the mix reader's check: a value that
  // says no number whole (a hexadecimal one past 32 bits would wrap) is
  // refused, named, and counts as absent, as an empty one does.
  bool Int(std::string_view name, int32_t* out) const {
    std::string_view v;
    if (!found_ || !TonmeshXml_FindAttribute(tag_, name, &v) || v.empty()) return false;
    if (!TonmeshXml_IsIntText(v)) {
      Refuse(name, "is no whole number of 32 bits", std::to_string(*out));
      return false;
    }
    *out = ZvParseInt(std::string(v).c_str());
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
  // Notes the selected element's attribute as not taken, with why and the
  // value that stands.
  void Refuse(std::string_view name, const std::string& why, const std::string& kept) const {
    std::string_view v;
    if (!refused_ || !found_ || !TonmeshXml_FindAttribute(tag_, name, &v)) return;
    refused_->push_back(TonmeshRefusedValue{std::string(element_), std::string(name),
                                            std::string(v), why, kept});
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
  std::vector<TonmeshRefusedValue>* refused_;
  TonmeshXmlTag tag_{nullptr, nullptr};
  std::string_view element_;
  bool found_ = false;
};

std::string RangeText(int32_t lo, int32_t hi) {
  return "is outside " + std::to_string(lo) + " to " + std::to_string(hi);
}

// "rate,channels;" with the device's limits: a value that is no pair of
// numbers is not taken; of numbers, each half is taken only when it is
// within them.
void ReadDefault2(const Reader& r, const TonmeshOptionsLimits& limits, TonmeshOptions* o) {
  std::string v;
  if (!r.Text("default2", &v) || v.empty()) return;
  auto standing = [o] { return std::to_string(o->rate) + "," + std::to_string(o->channels) + ";"; };
  const size_t comma = v.find(',');
  const std::string rateText = v.substr(0, std::min(comma, v.find(';')));
  std::string channelsText;
  if (comma != std::string::npos) {
    channelsText = v.substr(comma + 1);
    const size_t semi = channelsText.find(';');
    if (semi != std::string::npos) channelsText.resize(semi);
  }
  if (!TonmeshXml_IsIntText(rateText) ||
      (comma != std::string::npos && !TonmeshXml_IsIntText(channelsText))) {
    r.Refuse("default2", "is no rate and channel count in whole numbers", standing());
    return;
  }
  const int32_t rate = ZvParseInt(rateText.c_str());
  const bool rateTaken = rate > 0 && rate <= limits.maxRate;
  if (rateTaken) o->rate = rate;
  bool channelsTaken = true;
  if (comma != std::string::npos) {
    const int32_t channels = ZvParseInt(channelsText.c_str());
    channelsTaken = (channels == 1 || channels == 2) && channels <= limits.maxChannels;
    if (channelsTaken) o->channels = channels;
  }
  if (!rateTaken || !channelsTaken)
    r.Refuse("default2",
             "is no rate of 1 to " + std::to_string(limits.maxRate) + " with " +
                 (limits.maxChannels >= 2 ? "1 or 2 channels" : "1 channel"),
             standing());
}

void ReadVolume(const Reader& r, TonmeshOptions* o) {
  int32_t v = o->volume;
  if (r.Int("midi", &v)) o->volume = std::clamp(v, 20, 127);
}

void ReadBars(const Reader& r, const char* name, int32_t maxBars, int32_t* out) {
  int32_t v = *out;
  if (!r.Int(name, &v)) return;
  if (v < 1) {
    r.Refuse(name, "is fewer than 1 bar", std::to_string(*out));
    return;
  }
  *out = maxBars > 0 ? std::min(v, maxBars) : v;
}

// A count of bars, milliseconds or voices, which cannot be negative.
void ReadCount(const Reader& r, const char* name, int32_t* out) {
  int32_t v = *out;
  if (!r.Int(name, &v)) return;
  if (v >= 0) {
    *out = v;
  } else {
    r.Refuse(name, "is negative", std::to_string(*out));
  }
}

void ReadIndex(const Reader& r, const char* name, int32_t count, int32_t* out) {
  int32_t v = *out;
  if (!r.Int(name, &v)) return;
  if (v >= 0 && v < count) {
    *out = v;
  } else if (count > 0) {
    // Without a list (no fixed options read) there is nothing to judge by.
    r.Refuse(name, "names no entry of its list (0 to " + std::to_string(count - 1) + ")",
             std::to_string(*out));
  }
}

// A format index is judged by its list as a rate index is; without a list
// any index that could name an entry is kept for the list to come.
void ReadFormatIndex(const Reader& r, int32_t count, int32_t* out) {
  if (count > 0) {
    ReadIndex(r, "fmtindex", count, out);
    return;
  }
  int32_t v = *out;
  if (!r.Int("fmtindex", &v)) return;
  if (v >= 0) {
    *out = v;
  } else {
    r.Refuse("fmtindex", RangeText(0, INT32_MAX), std::to_string(*out));
  }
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
  ReadCount(r, "latency", &v->latency);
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
                         TonmeshOptions* o, std::vector<TonmeshRefusedValue>* refused) {
  if (!text || !o) return;
  Reader r(text, length, refused);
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
    ReadFormatIndex(r, limits.recordFormatCount, &rt.formatIndex);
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
    ReadFormatIndex(r, limits.voiceFormatCount, &v.formatIndex);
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
    ReadCount(r, "poly", &d.poly);
    r.Int("chorus", &d.chorus);
    r.Int("reverb", &d.reverb);
    r.Int("boost", &d.boost);
    r.Int("spmidi", &d.spmidi);
    r.Int("filter", &d.filter);
  }
}

void TonmeshFixedOptions_Read(const char* text, size_t length, const TonmeshOptionsLimits& limits,
                              TonmeshFixedOptions* f, TonmeshOptions* o,
                              std::vector<TonmeshRefusedValue>* refused) {
  if (!text || !f || !o) return;
  Reader r(text, length, refused);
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
  int32_t v = f->maxBarsToRecord;
  if (r.Element("maxbarstorecord") && r.Int("value", &v)) {
    if (v > 0) {
      f->maxBarsToRecord = v;
    } else {
      r.Refuse("value", "is fewer than 1 bar", std::to_string(f->maxBarsToRecord));
    }
  }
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
  if (r.Element("autopreviewopt")) ReadCount(r, "timeout", &f->autoPreviewTimeout);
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

std::vector<std::string> TonmeshRefusedValue_Lines(const char* what, const std::string& path,
                                                   const std::vector<TonmeshRefusedValue>& refused) {
  std::vector<std::string> lines;
  for (const TonmeshRefusedValue& r : refused) {
    // A long value is shown by its start: enough to find it.
    constexpr size_t kShown = 40;
    std::string value = r.value.size() > kShown ? r.value.substr(0, kShown) + "..." : r.value;
    lines.push_back(PfFile_Shown("Tonmesh: in the " + std::string(what) + " " +
                                 ZvUtf8_ShowBytes(path) + ", " + r.element + " " + r.attribute +
                                 "=\"" + ZvUtf8_ShowBytes(value) + "\" " + r.why +
                                 "; it is not taken, and " + r.kept + " stands."));
  }
  return lines;
}

namespace {

void SayRefused(const char* what, const std::string& path,
                const std::vector<TonmeshRefusedValue>& refused) {
  for (const std::string& line : TonmeshRefusedValue_Lines(what, path, refused))
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------
// The core's operations

TonmeshOptionsLimits QelAppTonmeshCoreGlue::OptionLimits() const {
  TonmeshOptionsLimits l;
  l.recordRateCount = CountListEntries(fixed.recordRates.c_str());
  l.recordFormatCount = CountListEntries(fixed.recordFormats.c_str());
  l.voiceRateCount = CountListEntries(fixed.voiceRates.c_str());
  l.voiceFormatCount = CountListEntries(fixed.voiceFormats.c_str());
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
  // The archives alone: a file or folder of that name on the disk must not
  // hide what the program ships.
  ZvFileSystem* fs = FileSystem();
  ZvStat st;
  if (!path || !*path || !text || !fs || fs->StatArchived(path, &st) != 0 || st.mode != 0)
    return ZV_ERR_ARG;
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> data(fs->LoadArchivedFile(path, &size, maxBytes));
  if (!data || size == 0) return ZV_ERR_ARG;
  text->assign(reinterpret_cast<const char*>(data.get()), size);
  return ZV_OK;
}

namespace {

// What a fixed options text lacks that the program cannot do without: a
// format and a rate to record the mix in, and the same for takes. Empty
// when nothing is lacking.
std::string FixedOptionsLack(const TonmeshFixedOptions& f) {
  // Entry by entry, each parsed on its own: work in proportion to the list,
  // however many entries a file holds.
  auto any = [](const std::string& list, bool formats) {
    TonmeshRecordFormat r;
    for (size_t start = 0, semi; (semi = list.find(';', start)) != std::string::npos;
         start = semi + 1) {
      const std::string entry = list.substr(start, semi + 1 - start);
      if (formats ? QelAppTonmeshCoreGlue::ParseFormatEntry(entry.c_str(), &r, 1, 0) == ZV_OK &&
                        !r.extension.empty()
                  : QelAppTonmeshCoreGlue::ParseRateEntry(entry.c_str(), &r, 1, 0) == ZV_OK &&
                        r.rate > 0 && (r.channels == 1 || r.channels == 2))
        return true;
    }
    return false;
  };
  if (!any(f.recordFormats, true) || !any(f.recordRates, false))
    return "holds no format and rate to record the mix in (rtformats)";
  if (!any(f.voiceFormats, true) || !any(f.voiceRates, false))
    return "holds no format and rate to record takes in (recformats)";
  return std::string();
}

}  // namespace

ZvResult QelAppTonmeshCoreGlue::ReadFixedOptions(const char* path) {
  if (!path || !*path) return ZV_ERR_ARG;
  // The user's file of that name stands for the program's only when it can
  // be used whole: whatever keeps it from that (not a file, unreadable, too
  // large, empty, no well-formed XML, no recording formats) is named in one
  // line and the program's own stand. Without them there would be no
  // recording formats: a recording was offered as MIDI and failed.
  const std::string full = MakeDataPath(path);
  std::string text;
  std::string why;
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR)
      why = "cannot be examined (" + std::string(std::strerror(errno)) + ")";
  } else if (S_ISLNK(st.st_mode) && TonmeshKept_LeadsOut(full, &why)) {
    // Settings follow one rule: a link leading out of the storage folder
    // is the user's way to somewhere else, not read whatever it leads to.
  } else if (S_ISLNK(st.st_mode) && ::stat(full.c_str(), &st) != 0) {
    why = "is a link that leads to no file (" + std::string(std::strerror(errno)) + ")";
  } else if (!S_ISREG(st.st_mode)) {
    const char* what = PfFile_NotAFile(full.c_str());
    why = std::string("is ") + (what ? what : "not a regular file");
  } else {
    uint32_t size = 0;
    errno = 0;
    std::unique_ptr<uint8_t[]> data(ZvFile_ReadAll(full.c_str(), &size, TONMESH_OPTIONS_MAX_BYTES));
    if (!data) {
      why = PfFile_WhyNotRead(full, errno, TONMESH_OPTIONS_MAX_BYTES);
    } else if (size == 0) {
      why = "is empty";
    } else if (!ZvXml_IsWellFormed(reinterpret_cast<const char*>(data.get()), size)) {
      why = "is no well-formed XML";
    } else {
      text.assign(reinterpret_cast<const char*>(data.get()), size);
    }
  }
  const bool users = !text.empty();
  TonmeshFixedOptions f;
  TonmeshOptions o = options;
  std::vector<TonmeshRefusedValue> refused;
  auto read = [&] {
    f = TonmeshFixedOptions();
    o = options;
    refused.clear();
    TonmeshFixedOptions_Read(text.data(), text.size(), OptionLimits(), &f, &o, &refused);
    f.recordFormats = ExpandNameList(f.recordFormats.data(), f.recordFormats.size());
    f.voiceFormats = ExpandNameList(f.voiceFormats.data(), f.voiceFormats.size());
  };
  if (users) {
    read();
    why = FixedOptionsLack(f);
    if (!why.empty()) text.clear();
  }
  if (!why.empty()) {
    std::fprintf(stderr, "%s\n",
                 PfFile_Shown("Tonmesh: the fixed options file " + ZvUtf8_ShowBytes(full) + " " +
                              why + "; it is not read and left as it is, and the program's own "
                              "fixed options are in effect.")
                     .c_str());
  }
  std::string shown = full;
  if (text.empty()) {
    if (LoadProgramsDocument(path, TONMESH_OPTIONS_MAX_BYTES, &text) != ZV_OK) return ZV_ERR_ARG;
    shown = "of the program's content " + std::string(path);
    read();
  }
  SayRefused("fixed options file", shown, refused);
  fixed = std::move(f);
  options = std::move(o);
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
  std::vector<TonmeshRefusedValue> refused;
  TonmeshOptions_Read(text.data(), text.size(), OptionLimits(), &options, &refused);
  SayRefused("options file", optionsState == TonmeshKeptState::kRead ? full : MakeDataPath(path),
             refused);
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
