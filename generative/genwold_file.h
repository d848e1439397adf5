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
#include <string>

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

  genwold_File_Parameter* GetParameter() const { return parameter_; }
  const GenwoldParamRow* GetRow() const;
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
  // tried until one is free. With apply, parameters get their defaults.
  // Null when memory ran out.
  genwold_File_ObjectInstance* AddInstance(const char* name, int32_t makeUnique, int32_t apply);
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

class genwold_File : public ZvBase {
 public:
  // Builds the document from a text (the XML or the tab form; empty or null
  // for all defaults), then gives every type without an instance a "Default"
  // one and every parameter without a value its default. GetLoadResult tells
  // how the text read.
  genwold_File(const char* text, size_t length);
  ~genwold_File() override = default;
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
};

// A copy of len bytes of text into out, cut at the first NUL, with every
// byte that does not begin a well-formed UTF-8 character replaced by U+FFFD.
// False when memory ran out.
bool Genwold_CleanText(const char* text, size_t len, ZvString* out);
