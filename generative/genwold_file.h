#pragma once
// The in-memory generative document: a genwold_File holds one
// genwold_File_Object per object type; each object its instances; each
// instance one genwold_File_Parameter per parameter row of its type, in
// table order; each parameter one or more values
// (genwold_File_ParameterInstance). A parameter with several values offers
// alternatives, one of which is picked when a piece starts.
//
// The document reads the XML form and the tab-separated text form and writes
// the XML form. Readers take (text, length) and never read beyond it; the
// text need not be terminated. Names and values are kept as valid UTF-8: a
// byte that does not begin a well-formed character is stored as U+FFFD, so
// that what is written reads back the same.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/zv_base.h"
#include "foundation/zv_list.h"
#include "foundation/zv_midi_event_list.h"
#include "foundation/zv_stream.h"
#include "foundation/zv_string.h"
#include "generative/genwold_tables.h"

// Instances a type may hold; further ones are refused (a document names a
// handful, and each instance carries one parameter per row).
constexpr int32_t GENWOLD_MAX_INSTANCES = 256;

class KqRuntimeClass;
class NoteEventFeedback;
class PlayingFile;
class QelHeap;
class ZvLuaArena;
class genwold_File;
class genwold_File_Object;
class genwold_File_ObjectInstance;
class genwold_File_Parameter;
class genwold_File_ParameterInstance;

// One value of a parameter: its text and, for rule weights and envelopes,
// the parsed form the composer reads.
class genwold_File_ParameterInstance : public ZvBase {
 public:
  // A value holding the row's default text.
  explicit genwold_File_ParameterInstance(genwold_File_Parameter* parameter);
  ~genwold_File_ParameterInstance() override;
  const char* GetClassName() const override { return "genwold_File_ParameterInstance"; }

  // Stores text: a text equal to the row's default, ignoring ASCII case,
  // keeps the default itself; any other is copied (up to a NUL, with
  // malformed UTF-8 replaced). Weights and envelope are parsed again, and
  // when the instance has a runtime object the row's apply handler runs.
  // ZV_OK, or ZV_ERR_NOMEM with the old value kept.
  ZvResult SetValueText(const char* text);
  // The stored text, never null. With a buffer, weights and envelopes are
  // regenerated from their parsed form into it (other texts are copied) and
  // the buffer's text is returned.
  const char* GetValueText(ZvString* buffer = nullptr) const;
  // True while the text is the row's default itself.
  bool IsDefault() const { return isDefault_; }

  // Rule weights (ids 5, 6, 7: 12; id 8: 9; else 0) in 8.24.
  int32_t GetWeightCount() const { return weightCount_; }
  const int32_t* GetWeights() const { return weights_; }
  // Weight i as a number (0 outside the array).
  double GetWeight(int32_t i) const;
  // Sets weight i to v (clamped to 0..127.99); outside the array ignored.
  void SetWeight(int32_t i, double v);

  // Envelope (kind 10): 101 entries in 16.16, or null for other kinds.
  const int32_t* GetEnvelope() const { return envelope_; }
  // Entry i (percent 0..100) as a number (0 outside).
  double GetEnvelopeEntry(int32_t i) const;
  // Sets entry i to v (clamped to 0..127); outside the array ignored.
  void SetEnvelopeEntry(int32_t i, double v);
  // The envelope's integer value at a percent in 8.24, stepped or
  // interpolated; 0 for other kinds.
  int32_t GetEnvelopeValue(int32_t percent824, int32_t step) const;

  // Runs the row's apply handler again when the instance has a runtime
  // object (after weights or envelope entries were set one by one).
  void Reapply();

  genwold_File_Parameter* GetParameter() const { return parameter_; }
  const GenwoldParamRow* GetRow() const;
  genwold_File* GetFile() const;
  // False when the envelope table could not be allocated.
  bool IsUsable() const;

 private:
  void Parse();

  genwold_File_Parameter* parameter_;
  bool isDefault_ = true;
  ZvString owned_;  // the text while it is not the default
  int32_t weightCount_ = 0;
  int32_t weights_[GENWOLD_WEIGHTS_MAX] = {};
  int32_t* envelope_ = nullptr;  // new[] of 101 entries for kind 10
};

// One parameter row of an instance with its values.
class genwold_File_Parameter : public ZvBase {
 public:
  genwold_File_Parameter(const GenwoldParamRow* row, genwold_File_ObjectInstance* instance);
  ~genwold_File_Parameter() override = default;
  const char* GetClassName() const override { return "genwold_File_Parameter"; }

  // Appends a value holding text; null when memory ran out.
  genwold_File_ParameterInstance* AddValue(const char* text);
  int32_t GetValueCount();
  // The n-th value (0-based), or null.
  genwold_File_ParameterInstance* GetValue(int32_t n);

  const GenwoldParamRow* GetRow() const { return row_; }
  genwold_File_ObjectInstance* GetInstance() const { return instance_; }

  TZvElementList<genwold_File_ParameterInstance> values;

 private:
  const GenwoldParamRow* row_;
  genwold_File_ObjectInstance* instance_;
};

// A named instance of an object type, e.g. one voice.
class genwold_File_ObjectInstance : public ZvBase {
 public:
  explicit genwold_File_ObjectInstance(genwold_File_Object* object);
  ~genwold_File_ObjectInstance() override = default;
  const char* GetClassName() const override { return "genwold_File_ObjectInstance"; }

  // The parameter of an id, or null when the type has no such row.
  genwold_File_Parameter* FindParameter(int32_t id);
  // The first value of the parameter of an id, or null.
  genwold_File_ParameterInstance* FindParameterInstance(int32_t id);
  // Gives every parameter without a value its row's default. ZV_OK or
  // ZV_ERR_NOMEM.
  ZvResult FillDefaults();

  const char* GetName() const { return name.Data() ? name.Data() : ""; }
  genwold_File_Object* GetObject() const { return object_; }

  ZvString name;
  TZvElementList<genwold_File_Parameter> parameters;
  // The runtime object of the running composer, or null. Not owned.
  KqRuntimeClass* runtimeObject = nullptr;

 private:
  genwold_File_Object* object_;
};

// The instances of one object type.
class genwold_File_Object : public ZvBase {
 public:
  genwold_File_Object(const GenwoldObjectType* type, genwold_File* file);
  ~genwold_File_Object() override = default;
  const char* GetClassName() const override { return "genwold_File_Object"; }

  // Adds an instance with one parameter per row of the type. File and Piece
  // instances take the type's display name. The name is made unique when
  // asked or when an instance of this type already has it: counting the
  // instances whose names begin with it as n, "name n+1", "name n+2", ... is
  // tried until one is free. With apply, parameters get their defaults and,
  // while a piece plays, the instance's runtime object is made at once.
  // Null when memory ran out.
  genwold_File_ObjectInstance* AddInstance(const char* name, int32_t makeUnique, int32_t apply);
  // Removes and destroys an instance of this type; while a piece plays its
  // runtime object goes first (its stop trigger runs). ZV_ERR_ARG when the
  // instance is not one of this type's.
  ZvResult RemoveInstance(genwold_File_ObjectInstance* instance);
  // The instance of exactly this name, or null.
  genwold_File_ObjectInstance* FindInstanceByName(const char* name);
  int32_t GetInstanceCount();
  // The n-th instance (0-based), or null.
  genwold_File_ObjectInstance* GetInstance(int32_t n);

  const GenwoldObjectType* GetType() const { return type_; }
  genwold_File* GetFile() const { return file_; }

  TZvElementList<genwold_File_ObjectInstance> instances;

 private:
  const GenwoldObjectType* type_;
  genwold_File* file_;
};

// Receives the finished capture of a playing piece: a Standard MIDI File.
using PlayingFileOutputFn = void (*)(void* context, const uint8_t* bytes, size_t length);

// Receives each composed message that a block hands out: its bytes (1 to 3),
// and the offset of the event in the block (its tick when the block length
// is 0).
using GenwoldEmitFn = void (*)(void* context, const uint8_t* bytes, int32_t length,
                               int64_t offset);

// Flags of genwold_File::Process.
constexpr int32_t GENWOLD_PROCESS_MIDI_IN = 1;  // the input events are handled
constexpr int32_t GENWOLD_PROCESS_SEEK = 2;     // a from before the last block starts anew

class genwold_File : public ZvBase {
 public:
  // Builds the document from a text (the XML or the tab form; empty or null
  // for all defaults), then gives every type without an instance a "Default"
  // one and every parameter without a value its default. GetLoadResult tells
  // how the text read.
  genwold_File(const char* text, size_t length);
  // Stops playing first: the runtime objects point into the document.
  ~genwold_File() override;
  const char* GetClassName() const override { return "genwold_File"; }

  // A new document from a text, initialised; null when memory ran out while
  // building it.
  static genwold_File* Create(const char* text, size_t length);

  // Reads a text into the document: 0 for an empty text; a text containing
  // "<?xml" is read as XML; a text without a tab gives -1; anything else is
  // read as the tab form.
  ZvResult Read(const char* text, size_t length);
  // 0, or -1 when an object type's element is missing (the types before it
  // stay read).
  ZvResult ReadXml(const char* text, size_t length);
  // 0, or -1 when "File" does not occur.
  ZvResult ReadText(const char* text, size_t length);
  // Writes the XML form; 1, or 0 when the stream failed.
  int32_t WriteXml(ZvStream* stream);
  // The XML form as a text.
  void WriteXmlText(std::string* out);

  // The object of a type id, or null.
  genwold_File_Object* FindObject(int32_t typeId);
  // The object whose type name or display name is exactly text, or null.
  genwold_File_Object* FindObjectByName(const char* text);

  ZvResult GetLoadResult() const { return loadResult_; }
  // False when memory ran out while the document was built or read.
  bool IsComplete() const { return !outOfMemory_; }

  // ---- Playing
  // Clears the event list, keeps the note-feedback flag and replaces the
  // playing file by a new one, started with the other arguments (see
  // PlayingFile::Start). Off the audio thread the event store and the
  // script arena are made first (ReservePlayback).
  ZvResult Play(int32_t noteFeedback, int32_t captureSmf, PlayingFileOutputFn output,
                void* context);
  // Stops and drops the playing file (a capture is handed out).
  void StopPlaying();
  PlayingFile* GetPlayingFile() const { return playingFile_; }
  // The playing file's state; stopped without one.
  int32_t GetPlayState();
  // Renders from..until (ticks): MIDI input first (with
  // GENWOLD_PROCESS_MIDI_IN: note-offs, note-ons and controllers of the
  // input chain), then the playing file composes; every event due by until
  // is handed to emit (cancelled ones are skipped), written to the capture,
  // and gives its note feedback to feedback when one is given. With a block
  // length the offset is the event's place in the block
  // ((tick - from) x blockLength / (until - from), within the block), else
  // its tick. ZV_ERR_ARG when nothing plays.
  ZvResult Process(int64_t from, int64_t until, GenwoldEmitFn emit, void* context,
                   int32_t blockLength, TZvElementList<NoteEventFeedback>* feedback,
                   int32_t flags, const QelMomREvent* midiIn);
  // A MIDI-in note: held notes are harmonized against and Listening voices
  // answer it; every note listener's trigger hears it (voices only when it
  // comes from the input).
  void OnMidiInNote(bool on, int32_t channel, int32_t note, int32_t velocity, bool fromInput);

  // ---- Scripts
  // Makes, off the audio thread, the store of composed events and the arena
  // that scripts allocate from (8 MiB per scripted instance, 64 MiB at
  // most). ZV_OK, or ZV_ERR_NOMEM, or ZV_ERR_ARG on the audio thread.
  ZvResult ReservePlayback();
  // Composed events dropped because more were waiting at once than the
  // store holds.
  int64_t DroppedEvents();
  // The script arena; made here when there is none yet, except on the
  // audio thread (null then).
  ZvLuaArena* ScriptArena();
  // Instances of the piece and voice types with a script.
  int32_t CountScriptedInstances();
  // The output callback of every script state of the document (context: the
  // document).
  static void ScriptOutput(void* context, const char* text, size_t length);
  // The collected script output lines, which leave the list.
  std::vector<std::string> TakeOutputLines();

  // The playing-file lock: taken around composing, rendering, value
  // changes, handlers and runtime objects coming and going while a piece
  // plays. It lives with the document so that it outlives each playing file.
  ZvMutex playLock;

  // One object per type row, in table order.
  TZvElementList<genwold_File_Object> objects;
  // Ticks per beat of every tick time of the engine.
  int64_t timeBase = 960;
  // Whether note feedback was asked for when playing started.
  int32_t noteFeedback = 0;
  // Composed events waiting to be taken.
  ZvMidiEventList events;
  // Per MIDI channel: a listening voice answers notes arriving on it.
  uint8_t listenedChannels[16] = {};

 private:
  void ReadXmlParameters(genwold_File_ObjectInstance* instance, const ZvString& instanceText);
  void ReadTextLine(const char* line, const char* end, genwold_File_Object** selected,
                    genwold_File_ObjectInstance** current);

  ZvResult loadResult_ = ZV_OK;
  bool outOfMemory_ = false;
  PlayingFile* playingFile_ = nullptr;  // one reference
  QelHeap* eventStore_ = nullptr;       // one reference
  ZvLuaArena* arena_ = nullptr;         // one reference
  std::mutex outputLock_;
  std::vector<std::string> outputLines_;
};

// A copy of len bytes of text into out, cut at the first NUL, with every
// byte that does not begin a well-formed UTF-8 character replaced by U+FFFD.
// False when memory ran out.
bool Genwold_CleanText(const char* text, size_t len, ZvString* out);
