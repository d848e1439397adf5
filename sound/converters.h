#pragma once
// The converters the format sniffer makes for content other than a Standard
// MIDI File: the packed synth piece (QelMomMidifileMetaVrq: a "SYV2"/"VRQ2"
// container whose MIDI member the reader plays, with the piece's own DLS and
// sample wavetables and effect texts loaded into the renderer) and the
// generative piece (QelMomMidifileMetaGenwold: a generative effect unit that
// composes live as the renderer's slave). The MOD converter is in
// sound/mod_converter.h.
//
// The generative engine lives above this subsystem. It registers its unit
// with the unit factory under QELMOM_GENWOLD_CLASS_PATH and implements
// QelMomGenwoldUnit; until it does, a generative piece cannot be opened and
// the reader reports the failure like any unplayable format.
//
// Also here: the decoder the custom sample sets use for encoded samples, and
// the renderer proxy as the output adaptor's event owner.

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/zv_audio_format.h"
#include "foundation/zv_base.h"
#include "fx/adaptor_aom.h"
#include "fx/qel_fx.h"
#include "sound/dls.h"
#include "sound/dls_custom.h"
#include "sound/qel_mom_rsoft.h"
#include "sound/sniffer.h"

class QelMom;

// The converter for a format code (packed piece, MOD module, generative
// piece), not yet initialised; null for any other code or out of memory.
QelMomMidifileMeta* QelMomMidifileMeta_Create(int32_t format);

// Decodes an encoded sample (WAV, AU, Ogg Vorbis) through the audio
// decoders into 8- or 16-bit signed PCM (32-bit files are brought to 16
// bits). -999 for data no decoder reads or a format the sets cannot hold,
// -998 out of memory.
ZvResult QelMomDls_DecodeSample(const uint8_t* data, uint32_t size, QelMomDlsDecodedSample* out);

// ---------------------------------------------------------------------------
// Generative pieces

constexpr const char* QELMOM_GENWOLD_CLASS_PATH = "corvastrelle/synvale/p/genwold/class";

// Parameter ids of the generative unit that the player and the slave use.
constexpr int32_t QELMOM_GENWOLD_FINISHED = 3;    // get: 1 when the piece has finished
constexpr int32_t QELMOM_GENWOLD_LENGTH = 9;      // get: the piece length in ms
constexpr int32_t QELMOM_GENWOLD_POSITION = 10;   // get: elapsed ms; set: seek
constexpr int32_t QELMOM_GENWOLD_START = 14;      // set 1: (re)start
constexpr int32_t QELMOM_GENWOLD_STOP = 15;       // set 1: stop

// The generative engine as an effect unit: Process composes one block and
// leaves the due renderer events in the block record.
class QelMomGenwoldUnit : public QelFxP {
 public:
  const char* GetClassName() const override { return "QelMomGenwoldUnit"; }
  // Loads a generative document text (the bytes are not kept). 0, or a
  // failure code with the previous document kept.
  virtual ZvResult LoadPiece(const uint8_t* text, int32_t size) = 0;
};

// True when the generative engine has registered its unit.
bool QelMomGenwold_Available();

// The slave the renderer drives for a generative piece: format, blocks and
// the end query go to the unit.
class QelMomGenwoldSlave : public QelMomRSlave {
 public:
  static QelMomGenwoldSlave* Create(QelMomGenwoldUnit* unit);
  const char* GetClassName() const override { return "QelMomGenwoldSlave"; }

  void SetFormat(const ZvAudioFormat* format) override;
  // The unit composes the block's events into the block record; the renderer
  // then renders them (answer 0), or renders nothing when the unit fails.
  int RenderOrDecline(int32_t* buffer, QelMomBlockInfo* info) override;
  // (3, x): the unit's finished flag.
  intptr_t Query(int32_t what, intptr_t argument) override;

  QelMomGenwoldUnit* Unit() const { return unit_.get(); }
  const ZvAudioFormat& Format() const { return format_; }

 private:
  ZvRef<QelMomGenwoldUnit> unit_;
  ZvAudioFormat format_{};
};

// The generative unit behind a renderer's slave, or null when the slave is
// none or of another kind.
QelMomGenwoldUnit* QelMomGenwold_UnitOfSlave(QelMomRSlave* slave);

class QelMomMidifileMetaGenwold : public QelMomMidifileMeta {
 public:
  ~QelMomMidifileMetaGenwold() override;
  const char* GetClassName() const override { return "QelMomMidifileMetaGenwold"; }
  // Makes the generative unit through the unit factory and loads the text
  // into it; on success the record's control value is this converter's
  // slave (the renderer drives it) and the result is 1. 0 when the unit is
  // not available or does not take the text.
  int Convert(const uint8_t* data, int32_t size, QelMom* renderer,
              AVEQELMOMMETA_ANALYSE* record) override;

  QelMomGenwoldSlave* Slave() const { return slave_.get(); }

 private:
  ZvRef<QelMomGenwoldSlave> slave_;
};

// ---------------------------------------------------------------------------
// Packed synth pieces

// Articulation attributes of an <art .../> or <iart .../> element.
// Returns the number of attributes found (0 when there is no element in
// [from, end)), or -999 when the element does not end with "/>" before end.
// The record is reset first.
int32_t QelMomMidifileMetaVrq_ReadArticulation(const char* from, const char* end,
                                               const char* elementName,
                                               QelMomDlsArticulation* record);

class QelMomMidifileMetaVrq : public QelMomMidifileMeta {
 public:
  QelMomMidifileMetaVrq();
  // Detaches and releases the piece's sets, its members and its generative
  // converter.
  ~QelMomMidifileMetaVrq() override;
  const char* GetClassName() const override { return "QelMomMidifileMetaVrq"; }

  // Loads the piece (Load); 1 unless that fails.
  int Convert(const uint8_t* data, int32_t size, QelMom* renderer,
              AVEQELMOMMETA_ANALYSE* record) override;
  // Reads the container, hands its MIDI member (or a generative converter)
  // to the record, makes the DLS and sample-wavetable sets and reads the
  // piece's document into the renderer. 0, -999 for a container that does
  // not read, -996 for a piece whose first MIDI member is neither a MIDI file
  // nor a generative document (or cannot be converted), -998.
  ZvResult Load(const uint8_t* data, int32_t size, QelMom* renderer,
                AVEQELMOMMETA_ANALYSE* record);

  // Inspection.
  int32_t DlsModuleCount() const { return static_cast<int32_t>(dlsModules_.size()); }
  QelMomDls* DlsModule(int32_t i) const;
  int32_t SampleModuleCount() const { return static_cast<int32_t>(sampleModules_.size()); }
  // Null for a wavetable whose set failed to build.
  QelMomDls* SampleModule(int32_t i) const;
  const QelMomDlsCustomSampleFile* Members() const { return members_.get(); }
  QelMomMidifileMetaGenwold* Genwold() const { return genwold_.get(); }

 private:
  class Document;

  void ReleaseAll();
  ZvResult ReadMembers(const uint8_t* data, int32_t size, AVEQELMOMMETA_ANALYSE* record,
                       const QelMomDlsLoadOptions* dlsOptions, int32_t* wavetables,
                       const QelMomDlsSampleNode** document);

  QelMom* renderer_ = nullptr;  // not owned; outlives the converter
  std::vector<ZvRef<QelMomDls>> dlsModules_;     // entries may be empty
  std::vector<ZvRef<QelMomDls>> sampleModules_;  // entries may be empty
  ZvRef<QelMomMidifileMetaGenwold> genwold_;
  std::unique_ptr<QelMomDlsCustomSampleFile> members_;
};

// ---------------------------------------------------------------------------
// The renderer proxy as the output adaptor's event owner: a proxy renderer
// made for the context (its General MIDI bank must be there), whose
// FreeEventList takes the chains back. Null when no renderer can be made.
QelFxEventListOwner* QelMomP_CreateEventListOwner(QelAudioContext* context);
