#pragma once
// How every MIDI user gets its synthesiser: QelMomP_Create makes a proxy
// (QelMomP) that asks a renderer factory (QelMomRFactory) for a renderer,
// keeps it and forwards the whole MIDI module interface to it. The factory
// completes the configuration with defaults, loads the General MIDI bank
// once per foundation context and shares it between all renderers, and
// builds the software DLS synthesiser.

#include <cstdint>

#include "foundation/zv_base.h"
#include "sound/qel_mom.h"

class QelMomDls;

// The shared General MIDI bank and its description, below the storage root
// or in a mounted archive.
constexpr const char* QELMOM_GM_BANK_PATH = "corvastrelle/tonmesh/data/zv_gm.dls";
constexpr const char* QELMOM_GM_DESCRIPTION_PATH = "corvastrelle/tonmesh/data/zv_gm.xml";

// Defaults of the fields a configuration leaves at zero.
constexpr int32_t QELMOM_DEFAULT_RATE = 22050;
constexpr int32_t QELMOM_DEFAULT_BITS = 16;
constexpr int32_t QELMOM_DEFAULT_CHANNELS = 2;
constexpr int32_t QELMOM_DEFAULT_VOICES = 64;

// Flag of the configuration's flag word: made through the proxy.
constexpr int32_t QELMOM_FLAG_PROXY = 2;
constexpr int32_t QELMOM_FLAG_SOFT = 8;

class QelMomRFactory : public ZvBase {
 public:
  static QelMomRFactory* Create();
  const char* GetClassName() const override { return "QelMomRFactory"; }
  // A new renderer (one reference for the caller) for the completed config,
  // or null: no foundation context, no bank, or a renderer that fails to
  // initialise. The config's zero fields, its DLS module and "r" value are
  // filled in.
  virtual QelMom* CreateRenderer(QelMomConfig* config);
};

class QelMomP : public QelMom {
 public:
  QelMomP() = default;
  ~QelMomP() override;

  const char* GetClassName() const override { return "QelMomP"; }
  using QelMom::Init;
  // Opens on a copy of the config.
  int Init(QelContext* context, const QelMomConfig* config) override;
  // Marks the config as made through the proxy, asks a factory for a
  // renderer and keeps it. 1, or 0 without a config or renderer.
  virtual int Open(QelContext* context, QelMomConfig* config);

  // Every slot goes to the held renderer unchanged.
  ZvResult SendPackedNow(uint32_t packed, int32_t time) override;
  ZvResult SendShortNow(uint8_t status, uint8_t data1, uint8_t data2, uint8_t byte3,
                        int32_t time) override;
  ZvResult SendLongNow(const uint8_t* bytes, uint32_t length, int32_t time) override;
  ZvResult QueuePackedEvent(uint32_t packed, int32_t time) override;
  ZvResult QueueShortMessage(uint8_t status, uint8_t data1, uint8_t data2, uint8_t byte3,
                             int32_t time) override;
  ZvResult QueueLongMessage(const uint8_t* bytes, uint32_t length, int32_t time) override;
  int32_t GetTime() override;
  intptr_t GetInfo(int32_t what, intptr_t argument = 0) override;
  ZvResult Control(int32_t command, intptr_t argument) override;
  ZvResult Start() override;
  ZvResult Flush() override;
  ZvResult Render(int32_t* buffer, QelMomBlockInfo* info) override;
  ZvResult RenderBlock(int32_t* buffer, QelMomBlockInfo* info) override;
  QelMomREvent* PopDueEvents(int32_t time) override;
  float SetTempoFactor(int32_t value) override;
  void SetFlag() override;
  int32_t QueueEventList(const QelMomREvent* chain) override;
  void FreeEventList(QelMomREvent* chain) override;
  ZvResult SetCustomInstrument(const QelMomCustomInstrumentRequest* request) override;
  ZvResult ReserveEvents(int32_t events, int32_t longEvents, uint32_t longBytes) override;
  ZvResult ReserveSong(const QelMomSong* song, int32_t more) override;
  int32_t QueueSong(const QelMomSong* song, int32_t start, int32_t position) override;
  void DropAllEvents() override;

  QelMom* Renderer() const { return renderer_; }

 private:
  QelMom* renderer_ = nullptr;  // one reference
};

// A proxy over a new renderer, or null. config's zvContext must be set (its
// file system holds the bank, its registry the shared module); context is
// the application context the renderer carries (taken into the config when
// the config has none).
QelMomP* QelMomP_Create(QelContext* context, QelMomConfig* config);

// The shared General MIDI module of a foundation context and its "r" value,
// loading the bank on first use. Null when the bank cannot be loaded. The
// module lives as long as the context; renderers must not outlive it.
QelMomDls* QelMomRFactory_SharedGmBank(ZvContext* context, int32_t* reducedBank);
