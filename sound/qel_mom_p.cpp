/*
 * Builds the proxy synthesiser with the renderer behind it, and loads the General MIDI bank that
 * renderers share. Opening a proxy creates a factory just for that call; the factory completes the
 * caller's config, fetches the shared bank when the config brings no DLS module, and returns a
 * software renderer whose one reference the proxy keeps. The bank is a record in the foundation
 * context's registry, so later requests on the same context find what the first one loaded. The
 * forwarding methods use the held renderer without testing it, so they may be called only after
 * Open has returned 1.
 */
#include "sound/qel_mom_p.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "foundation/zv_context.h"
#include "foundation/zv_file.h"
#include "foundation/zv_file_system.h"
#include "foundation/zv_load.h"
#include "foundation/zv_mutex.h"
#include "foundation/zv_xml.h"
#include "sound/dls.h"
#include "sound/qel_mom_rsoft.h"

namespace {

// The key by which LoadBank registers the record and FindBank finds it again. It must fit whole
// into the record's name field, since a cut copy would no longer compare equal and the bank would
// be loaded again.
constexpr const char* kGmRecordName = "QelMomRFactory/zv_gm.dls";

// The shared bank: its bytes, the module over them and the description's
// values. A registry record of the foundation context, destroyed with it.
class QelMomGmBank : public ZvNda {
 public:
  const char* GetClassName() const override { return "QelMomGmBank"; }

  // The bank's bytes, mapped from the content archive where they are stored
  // as they are; declared first: the module reads them.
  std::unique_ptr<ZvFileBytes> bytes;
  uint32_t byteCount = 0;
  ZvRef<QelMomDls> module;
  // Both values stay 0 when the description cannot be loaded or lacks the attribute; neither case
  // stops the bank from loading.
  int32_t reducedBank = 0;  // "r"
  int32_t gainDb = 0;       // "g"
};

// Loads of the bank are one at a time, so two renderers made at once still
// read it once.
ZvMutex& LoadLock() {
  // One lock for the whole process, so the banks of two different contexts also load one after the
  // other.
  static ZvMutex lock;
  return lock;
}

QelMomGmBank* FindBank(ZvContext* zv) {
  ZvMutexLock lock(zv->ndaRegistry.Mutex());
  for (auto* n = zv->ndaRegistry.Head(); n; n = n->next) {
    ZvNda* r = n->element;
    // The class name is compared as well as the record name, because the cast below is valid only
    // for a record of this class.
    if (r && std::strcmp(r->name, kGmRecordName) == 0 &&
        std::strcmp(r->GetClassName(), "QelMomGmBank") == 0)
      return static_cast<QelMomGmBank*>(r);
  }
  return nullptr;
}

// The integer of name="..." inside the first <data ...> tag; 0 when absent.
int32_t DataAttribute(const char* xml, int32_t length, const char* pattern) {
  static const char kTag[] = "<data";
  const int32_t tagLength = sizeof kTag - 1;
  // Stopping while i + tagLength is below length keeps the byte after the tag readable: with 6
  // bytes only i = 0 is tried, and xml[5] is the last byte.
  for (int32_t i = 0; i + tagLength < length; ++i) {
    bool match = true;
    for (int32_t k = 0; k < tagLength && match; ++k) {
      char c = xml[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      match = c == kTag[k];
    }
    // The tag name must end here, so that a longer name such as "<dataset" is passed over.
    char after = xml[i + tagLength];
    if (!match || !(after == ' ' || after == '\t' || after == '\r' || after == '\n' ||
                    after == '/' || after == '>'))
      continue;
    int32_t valueLength = 0;
    const char* v = ZvXml_FindTagAttribute(xml + i, length - i, pattern,
                                           static_cast<int32_t>(std::strlen(pattern)),
                                           &valueLength);
    // The first matching tag decides: when it lacks the attribute the answer is 0, and later tags
    // are not looked at.
    if (!v || valueLength <= 0) return 0;
    // The value is not terminated inside the XML, so at most 15 characters are copied into a
    // zeroed array of 16, which leaves a terminator for the parser.
    char digits[16] = {};
    int32_t n = valueLength < 15 ? valueLength : 15;
    std::memcpy(digits, v, size_t(n));
    return ZvParseInt(digits);
  }
  return 0;
}

// Runs with LoadLock held by its caller. Until the registry has accepted the record, the
// unique_ptr owns it, so a failure on the way frees the bytes and module again and leaves nothing
// registered.
QelMomGmBank* LoadBank(ZvContext* zv) {
  std::unique_ptr<ZvFileBytes> data = zv->fileSystem.MapFile(QELMOM_GM_BANK_PATH);
  if (!data) return nullptr;
  std::unique_ptr<QelMomGmBank> bank(new (std::nothrow) QelMomGmBank());
  if (!bank) return nullptr;
  // Read before the move below, which leaves data empty.
  const uint32_t size = data->size();
  bank->bytes = std::move(data);
  bank->byteCount = size;

  // The description is read before the module is made, because its gain goes into the load
  // options.
  uint32_t xmlSize = 0;
  ZvPtrResult<uint8_t> xml = ZvLoadFileToBuffer(QELMOM_GM_DESCRIPTION_PATH, &xmlSize,
                                                &zv->fileSystem, nullptr);
  if (xml.ok()) {
    const char* text = reinterpret_cast<const char*>(xml.ptr);
    int32_t n = xmlSize > INT32_MAX ? INT32_MAX : static_cast<int32_t>(xmlSize);
    bank->reducedBank = DataAttribute(text, n, " r=\"");
    bank->gainDb = DataAttribute(text, n, " g=\"");
    delete[] xml.ptr;
  }

  QelMomDlsLoadOptions options;
  options.gainDb = bank->gainDb;
  options.context = zv;
  bank->module = ZvRef<QelMomDls>::Adopt(QelMomDls::Create(bank->bytes->data(), size, &options));
  if (!bank->module) return nullptr;

  std::strncpy(bank->name, kGmRecordName, sizeof bank->name - 1);
  bank->owner = zv;
  bank->data = bank->module.get();
  bank->size = size;
  bank->Init();
  // Declared after bank, so on a refused insert the mutex is let go before the record is
  // destroyed.
  ZvMutexLock lock(zv->ndaRegistry.Mutex());
  if (zv->ndaRegistry.Insert(bank.get()) != 0) return nullptr;
  return bank.release();  // the context's registry destroys it with the context
}

}  // namespace

// The load lock is held over both search and load, so a second caller waits and then finds the
// finished record. The module is returned without an added reference, and reducedBank is written
// only on success. After a failed load the next call tries again.
QelMomDls* QelMomRFactory_SharedGmBank(ZvContext* context, int32_t* reducedBank) {
  if (!context) return nullptr;
  ZvMutexLock lock(LoadLock());
  QelMomGmBank* bank = FindBank(context);
  if (!bank) bank = LoadBank(context);
  if (!bank) return nullptr;
  if (reducedBank) *reducedBank = bank->reducedBank;
  return bank->module.get();
}

// ---------------------------------------------------------------------------
// Factory

QelMomRFactory* QelMomRFactory::Create() {
  return ZvCreate(new (std::nothrow) QelMomRFactory(), [](QelMomRFactory* f) { return f->Init(); });
}

// Writes into the caller's config. The gaps are filled before the renderer is made, since it reads
// them: a rate of 0 becomes 22050, for example. If the renderer fails, those values stay in the
// config, but the flag, sample width and output below are not written.
QelMom* QelMomRFactory::CreateRenderer(QelMomConfig* config) {
  if (!config || !config->zvContext) return nullptr;
  if (config->sampleRate <= 0) config->sampleRate = QELMOM_DEFAULT_RATE;
  if (config->sampleBits <= 0) config->sampleBits = QELMOM_DEFAULT_BITS;
  if (config->channels <= 0) config->channels = QELMOM_DEFAULT_CHANNELS;
  if (config->voices <= 0) config->voices = QELMOM_DEFAULT_VOICES;
  if (!config->dls) {
    // The bank's "r" value belongs to the shared module, so it applies to
    // every renderer that plays the module.
    int32_t reduced = 0;
    QelMomDls* gm = QelMomRFactory_SharedGmBank(config->zvContext, &reduced);
    if (!gm) return nullptr;
    config->dls = gm;
    config->reducedBank = reduced;
  }
  QelMomRSoftDls1* r = ZvCreate(new (std::nothrow) QelMomRSoftDls1(), [&](QelMomRSoftDls1* s) {
    return s->Init(config->context, config);
  });
  if (!r) return nullptr;
  // Tells the caller what was really made: 32 bits match the int32_t buffers that Render fills.
  config->flags |= QELMOM_FLAG_SOFT;
  config->sampleBits = 32;
  config->output = r->OutputFormat();
  return r;
}

// ---------------------------------------------------------------------------
// Proxy

QelMomP* QelMomP_Create(QelContext* context, QelMomConfig* config) {
  return ZvCreate(new (std::nothrow) QelMomP(),
                  [&](QelMomP* p) { return p->Open(context, config); });
}

QelMomP::~QelMomP() {
  if (renderer_) renderer_->Release();
  renderer_ = nullptr;
}

// The filled-in fields land in the local copy, so this caller does not see them; a caller of Open
// does.
int QelMomP::Init(QelContext* context, const QelMomConfig* config) {
  if (!config) return 0;
  QelMomConfig copy = *config;
  return Open(context, &copy);
}

int QelMomP::Open(QelContext* context, QelMomConfig* config) {
  if (!config || !QelMom::Init(context, config)) return 0;
  config->flags |= QELMOM_FLAG_PROXY;
  config->output.size = static_cast<int32_t>(sizeof(QelMomOutputFormat));
  // Must come before the factory runs, because the renderer is initialised with the config's
  // context, not with the argument.
  if (!config->context) config->context = context;
  ZvRef<QelMomRFactory> factory = ZvRef<QelMomRFactory>::Adopt(QelMomRFactory::Create());
  if (!factory) return 0;
  renderer_ = factory->CreateRenderer(config);
  return renderer_ ? 1 : 0;
}

// This and the methods below take no lock and return the renderer's answer as it is, so its
// threading rules apply to the proxy too.
ZvResult QelMomP::SendPackedNow(uint32_t packed, int32_t time) {
  return renderer_->SendPackedNow(packed, time);
}
ZvResult QelMomP::SendShortNow(uint8_t status, uint8_t data1, uint8_t data2, uint8_t byte3,
                               int32_t time) {
  return renderer_->SendShortNow(status, data1, data2, byte3, time);
}
ZvResult QelMomP::SendLongNow(const uint8_t* bytes, uint32_t length, int32_t time) {
  return renderer_->SendLongNow(bytes, length, time);
}
ZvResult QelMomP::QueuePackedEvent(uint32_t packed, int32_t time) {
  return renderer_->QueuePackedEvent(packed, time);
}
ZvResult QelMomP::QueueShortMessage(uint8_t status, uint8_t data1, uint8_t data2, uint8_t byte3,
                                    int32_t time) {
  return renderer_->QueueShortMessage(status, data1, data2, byte3, time);
}
ZvResult QelMomP::QueueLongMessage(const uint8_t* bytes, uint32_t length, int32_t time) {
  return renderer_->QueueLongMessage(bytes, length, time);
}
int32_t QelMomP::GetTime() { return renderer_->GetTime(); }
intptr_t QelMomP::GetInfo(int32_t what, intptr_t argument) {
  return renderer_->GetInfo(what, argument);
}
ZvResult QelMomP::Control(int32_t command, intptr_t argument) {
  return renderer_->Control(command, argument);
}
ZvResult QelMomP::Start() { return renderer_->Start(); }
ZvResult QelMomP::Flush() { return renderer_->Flush(); }
ZvResult QelMomP::Render(int32_t* buffer, QelMomBlockInfo* info) {
  return renderer_->Render(buffer, info);
}
ZvResult QelMomP::RenderBlock(int32_t* buffer, QelMomBlockInfo* info) {
  return renderer_->RenderBlock(buffer, info);
}
QelMomREvent* QelMomP::PopDueEvents(int32_t time) { return renderer_->PopDueEvents(time); }
float QelMomP::SetTempoFactor(int32_t value) { return renderer_->SetTempoFactor(value); }
void QelMomP::SetFlag() { renderer_->SetFlag(); }
int32_t QelMomP::QueueEventList(const QelMomREvent* chain) {
  return renderer_->QueueEventList(chain);
}
void QelMomP::FreeEventList(QelMomREvent* chain) { renderer_->FreeEventList(chain); }
ZvResult QelMomP::SetCustomInstrument(const QelMomCustomInstrumentRequest* request) {
  return renderer_->SetCustomInstrument(request);
}
ZvResult QelMomP::ReserveEvents(int32_t events, int32_t longEvents, uint32_t longBytes) {
  return renderer_->ReserveEvents(events, longEvents, longBytes);
}
ZvResult QelMomP::ReserveSong(const QelMomSong* song, int32_t more) {
  return renderer_->ReserveSong(song, more);
}
void QelMomP::DropAllEvents() { renderer_->DropAllEvents(); }
int32_t QelMomP::QueueSong(const QelMomSong* song, int32_t start, int32_t position) {
  return renderer_->QueueSong(song, start, position);
}
