/*
 * Keeps a generative document as a tree of object types, instances, parameters and values, reads
 * it from XML or tab-separated text, writes it as XML and plays it. Reading adds what the text
 * names; afterwards types without an instance and parameters without a value are filled with
 * defaults. An edited value is parsed again and, during a run, applied to its live runtime object
 * under the playing-file lock. That lock also guards the player, the event store and the script
 * arena, and comes before the locks of the lists. Each processed block feeds in MIDI input,
 * composes up to an end tick, then passes the due events to the capture, the feedback list and the
 * caller's callback.
 */
#include "generative/genwold_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "foundation/zv_thread.h"
#include "foundation/zv_xml.h"
#include "generative/composer.h"
#include "generative/genwold_handlers.h"
#include "generative/genwold_values.h"
#include "generative/playing_file.h"
#include "generative/zv_lua_engine.h"
#include "sound/qel_mom.h"

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (Lower(*a) != Lower(*b)) return false;
  // Equal only when both texts end together: "Piece" against "Pieces" stops at NUL against 's' and
  // fails.
  return *a == *b;
}

// [p, p + n) against a NUL-terminated ASCII text, ignoring ASCII case.
bool SpanEqualsNoCase(const char* p, size_t n, const char* text) {
  size_t i = 0;
  for (; i < n && text[i]; ++i)
    if (Lower(p[i]) != Lower(text[i])) return false;
  // Both sides must be used up, so the span "Voi" does not match "Voice".
  return i == n && text[i] == '\0';
}

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Bytes of the well-formed UTF-8 character at p (at most n bytes there), or 0
// when none begins at p.
size_t WellFormedLength(const unsigned char* p, size_t n) {
  // The caller must supply at least one byte. C3 A9 gives 2; E0 80 80 gives 0, because the
  // narrowed second-byte range shuts out overlong forms. C0 and C1 fall through to 0 for the same
  // reason.
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // The length test comes first, so a character cut off by the end of the text is refused without
  // reading past it.
  if (n < len || p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < len; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return len;
}

// The leading decimal integer of n bytes.
int32_t IntegerOf(const char* p, size_t n) {
  // The span is not terminated, so it is copied for the parser.
  return Genwold_ParseInteger(std::string(p, n).c_str());
}

void AppendEscaped(std::string* out, const char* text) {
  const ZvString e = ZvXml_Escape(text);
  out->append(e.Data(), static_cast<size_t>(e.ByteLength()));
}

// Null means there is nothing to apply, either for want of a row or because the row names no
// handler.
GenwoldApplyFn ApplyHandlerOf(const GenwoldParamRow* row) {
  return row && row->apply != GENWOLD_APPLY_NONE ? Genwold_ApplyHandler(row->apply) : nullptr;
}

// The largest text the XML scanners take.
constexpr size_t kMaxText = static_cast<size_t>(std::numeric_limits<int32_t>::max());

}  // namespace

bool Genwold_CleanText(const char* text, size_t len, ZvString* out) {
  if (!out) return false;
  if (!text) len = 0;
  // The text ends at its first NUL even when the given length goes further.
  const size_t n = len ? strnlen(text, len) : 0;
  std::string clean;
  clean.reserve(n);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < n;) {
    const size_t k = WellFormedLength(p + i, n - i);
    if (k) {
      clean.append(text + i, k);
      i += k;
    } else {
      // One replacement character stands for one bad byte, and reading resumes at the next: 41 FF
      // 42 becomes "A", U+FFFD, "B", 5 bytes in all.
      clean.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  // Replacement can triple the size, so the result is measured again before its length is narrowed
  // to 32 bits.
  if (clean.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 1)) return false;
  return out->SetBytes(clean.data(), static_cast<int32_t>(clean.size())) != nullptr;
}

// ---------------------------------------------------------------------------
// genwold_File_ParameterInstance

genwold_File_ParameterInstance::genwold_File_ParameterInstance(genwold_File_Parameter* parameter)
    : parameter_(parameter) {
  const GenwoldParamRow* row = GetRow();
  // The row decides which numeric form is kept next to the text: weights, an envelope, or neither
  // when the count is 0 and the kind is another.
  weightCount_ = Genwold_WeightCount(row->id);
  if (row->kind == GENWOLD_KIND_ENVELOPE)
    envelope_ = new (std::nothrow) int32_t[GENWOLD_ENVELOPE_ENTRIES]();
  Parse();
}

genwold_File_ParameterInstance::~genwold_File_ParameterInstance() { delete[] envelope_; }

const GenwoldParamRow* genwold_File_ParameterInstance::GetRow() const {
  return parameter_->GetRow();
}

// The constructor cannot report a failed envelope allocation, so AddValue asks here and discards
// the value.
bool genwold_File_ParameterInstance::IsUsable() const {
  return GetRow()->kind != GENWOLD_KIND_ENVELOPE || envelope_ != nullptr;
}

// Brings the numeric forms in line with the text, so it must run after each change of the text.
void genwold_File_ParameterInstance::Parse() {
  const char* text = GetValueText();
  if (weightCount_) Genwold_ParseWeights(text, weightCount_, weights_);
  if (envelope_) Genwold_ParseEnvelope(text, envelope_);
}

genwold_File* genwold_File_ParameterInstance::GetFile() const {
  return parameter_->GetInstance()->GetObject()->GetFile();
}

ZvResult genwold_File_ParameterInstance::SetValueText(const char* text) {
  const GenwoldParamRow* row = GetRow();
  if (!text) text = "";
  // A text equal to the default, ignoring case, is kept as a flag and needs no copy.
  const bool toDefault = EqualsNoCase(text, row->defaultText);
  ZvString clean;
  // Cleaned before the lock is taken: a failure leaves the old value untouched, and a playing
  // piece does not wait for the copying.
  if (!toDefault && !Genwold_CleanText(text, std::strlen(text), &clean)) return ZV_ERR_NOMEM;
  // The text changes and its handler runs between two blocks of a playing
  // piece, never while the composer reads it.
  ZvMutexLock lock(GetFile()->playLock);
  if (toDefault) {
    isDefault_ = true;
    owned_.Clear();
  } else {
    owned_ = std::move(clean);
    isDefault_ = false;
  }
  // Must precede the handler, which may read the parsed numbers.
  Parse();
  KqRuntimeClass* object = parameter_->GetInstance()->runtimeObject;
  // An instance has a runtime object only while a composer holds one for it; otherwise the new
  // text simply waits for the next run.
  if (object) {
    if (GenwoldApplyFn apply = ApplyHandlerOf(row)) apply(object, this);
  }
  return ZV_OK;
}

// Runs the handler with the unchanged value, for when something the value refers to has changed.
void genwold_File_ParameterInstance::Reapply() {
  ZvMutexLock lock(GetFile()->playLock);
  KqRuntimeClass* object = parameter_->GetInstance()->runtimeObject;
  if (!object) return;
  if (GenwoldApplyFn apply = ApplyHandlerOf(GetRow())) apply(object, this);
}

const char* genwold_File_ParameterInstance::GetValueText(ZvString* buffer) const {
  const char* text = isDefault_ ? GetRow()->defaultText : owned_.Data();
  // Without a buffer the stored text is returned as it was set. With one, weights and envelopes
  // are written out from their numbers, so changes made through SetWeight or SetEnvelopeEntry show
  // up; the result then lives in the buffer.
  if (!buffer) return text;
  std::string regenerated;
  if (weightCount_) {
    Genwold_FormatWeights(weights_, weightCount_, &regenerated);
  } else if (envelope_) {
    Genwold_FormatEnvelope(envelope_, &regenerated);
  } else {
    buffer->Set(text);
    return buffer->Data();
  }
  buffer->SetBytes(regenerated.data(), static_cast<int32_t>(regenerated.size()));
  return buffer->Data();
}

double genwold_File_ParameterInstance::GetWeight(int32_t i) const {
  if (i < 0 || i >= weightCount_) return 0.0;
  // Weights are fixed point with 24 fraction bits: 8388608 reads as 0.5.
  return weights_[i] / 16777216.0;
}

void genwold_File_ParameterInstance::SetWeight(int32_t i, double v) {
  if (i < 0 || i >= weightCount_) return;
  if (!(v > 0.0)) v = 0.0;  // also a NaN
  // 0.5 is stored as 8388608. From 128.0 on the product no longer fits 32 bits and is held at the
  // largest value. The stored text is not touched.
  const double fixed = v * 16777216.0;
  weights_[i] =
      fixed >= 2147483647.0 ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(fixed);
}

double genwold_File_ParameterInstance::GetEnvelopeEntry(int32_t i) const {
  if (!envelope_ || i < 0 || i >= GENWOLD_ENVELOPE_ENTRIES) return 0.0;
  return envelope_[i] / 65536.0;
}

void genwold_File_ParameterInstance::SetEnvelopeEntry(int32_t i, double v) {
  if (!envelope_ || i < 0 || i >= GENWOLD_ENVELOPE_ENTRIES) return;
  // The negated test also turns a NaN into 0.
  if (!(v > 0.0)) v = 0.0;
  if (v > 127.0) v = 127.0;
  // Entries have 16 fraction bits: 64.5 is stored as 4227072.
  envelope_[i] = static_cast<int32_t>(v * 65536.0);
}

int32_t genwold_File_ParameterInstance::GetEnvelopeValue(int32_t percent824, int32_t step) const {
  return envelope_ ? Genwold_EnvelopeValue(envelope_, percent824, step) : 0;
}

// ---------------------------------------------------------------------------
// genwold_File_Parameter

genwold_File_Parameter::genwold_File_Parameter(const GenwoldParamRow* row,
                                               genwold_File_ObjectInstance* instance)
    : row_(row), instance_(instance) {}

genwold_File_ParameterInstance* genwold_File_Parameter::AddValue(const char* text) {
  auto* value = new (std::nothrow) genwold_File_ParameterInstance(this);
  if (!value) return nullptr;
  value->Init();
  // Insertion comes last, so a value that could not be allocated or set never appears in the list.
  // A null text leaves the new value as constructed.
  if (!value->IsUsable() || (text && value->SetValueText(text) != ZV_OK) ||
      values.Insert(value) != 0) {
    value->Destroy(1);
    return nullptr;
  }
  return value;
}

int32_t genwold_File_Parameter::GetValueCount() {
  ZvMutexLock lock(values.Mutex());
  int32_t n = 0;
  for (auto* node = values.Head(); node; node = node->next) ++n;
  return n;
}

genwold_File_ParameterInstance* genwold_File_Parameter::GetValue(int32_t n) {
  ZvMutexLock lock(values.Mutex());
  for (auto* node = values.Head(); node; node = node->next)
    if (n-- == 0) return node->element;
  return nullptr;
}

// ---------------------------------------------------------------------------
// genwold_File_ObjectInstance

genwold_File_ObjectInstance::genwold_File_ObjectInstance(genwold_File_Object* object)
    : object_(object) {}

genwold_File_Parameter* genwold_File_ObjectInstance::FindParameter(int32_t id) {
  ZvMutexLock lock(parameters.Mutex());
  for (auto* node = parameters.Head(); node; node = node->next)
    if (node->element->GetRow()->id == id) return node->element;
  return nullptr;
}

// Gives the first value when a parameter has several, and null when the parameter is absent or has
// none yet.
genwold_File_ParameterInstance* genwold_File_ObjectInstance::FindParameterInstance(int32_t id) {
  genwold_File_Parameter* p = FindParameter(id);
  return p ? p->GetValue(0) : nullptr;
}

ZvResult genwold_File_ObjectInstance::FillDefaults() {
  ZvMutexLock lock(parameters.Mutex());
  for (auto* node = parameters.Head(); node; node = node->next) {
    genwold_File_Parameter* p = node->element;
    // Parameters that have a value are left alone, so a second call changes nothing. The null text
    // also bypasses SetValueText and its playing-file lock, which must not be taken after a list
    // lock.
    if (!p->values.Head() && !p->AddValue(nullptr)) return ZV_ERR_NOMEM;
  }
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// genwold_File_Object

genwold_File_Object::genwold_File_Object(const GenwoldObjectType* type, genwold_File* file)
    : type_(type), file_(file) {}

genwold_File_ObjectInstance* genwold_File_Object::AddInstance(const char* name, int32_t makeUnique,
                                                              int32_t apply) {
  if (GetInstanceCount() >= GENWOLD_MAX_INSTANCES) return nullptr;
  // Instances of these two types carry the type's display name, whatever name was passed.
  const bool fixedName = type_->id == GENWOLD_TYPE_FILE || type_->id == GENWOLD_TYPE_PIECE;
  ZvString base;
  const char* given = fixedName ? type_->displayName : (name ? name : "");
  if (!Genwold_CleanText(given, std::strlen(given), &base)) return nullptr;

  std::string chosen(base.Data(), static_cast<size_t>(base.ByteLength()));
  // The count of names with the same beginning is a first guess, and the loop then steps past
  // taken ones. With "Bass" and "Bass 2" present, another "Bass" becomes "Bass 3"; with makeUnique
  // and no such name, it becomes "Bass 1".
  if (makeUnique || FindInstanceByName(base.Data())) {
    int64_t n = 0;
    {
      ZvMutexLock lock(instances.Mutex());
      for (auto* node = instances.Head(); node; node = node->next)
        if (StartsWith(node->element->GetName(), base.Data())) ++n;
    }
    do {
      chosen = std::string(base.Data()) + " " + std::to_string(++n);
    } while (FindInstanceByName(chosen.c_str()));
  }

  auto* instance = new (std::nothrow) genwold_File_ObjectInstance(this);
  if (!instance) return nullptr;
  instance->Init();
  bool ok = instance->name.Set(chosen.c_str()) != nullptr;
  int32_t rows = 0;
  // The instance gets one parameter for each row of its type, so the readers merely look
  // parameters up by id and never create them.
  const GenwoldParamRow* row = Genwold_FirstParamRow(type_->id, &rows);
  for (int32_t i = 0; ok && i < rows; ++i) {
    auto* parameter = new (std::nothrow) genwold_File_Parameter(row + i, instance);
    ok = parameter != nullptr;
    if (ok) {
      parameter->Init();
      ok = instance->parameters.Insert(parameter) == 0;
      // A parameter that did not reach the list has no other owner and is destroyed here.
      if (!ok) parameter->Destroy(1);
    }
  }
  // Defaults must be in place before a runtime object is made below. The readers pass apply as 0,
  // because their values arrive later.
  if (ok && apply) ok = instance->FillDefaults() == ZV_OK;
  if (!ok || instances.Insert(instance) != 0) {
    instance->Destroy(1);
    return nullptr;
  }
  if (apply) {
    // Holding this lock keeps the composer in place while the new instance joins the running
    // piece.
    ZvMutexLock lock(file_->playLock);
    PlayingFile* playing = file_->GetPlayingFile();
    if (Composer* composer = playing ? playing->GetComposer() : nullptr)
      composer->CreateRuntimeObject(instance);
  }
  return instance;
}

ZvResult genwold_File_Object::RemoveInstance(genwold_File_ObjectInstance* instance) {
  if (!instance || instance->GetObject() != this) return ZV_ERR_ARG;
  // Held to the end, so that no block runs between the removal of the runtime object and that of
  // the instance.
  ZvMutexLock lock(file_->playLock);
  PlayingFile* playing = file_->GetPlayingFile();
  if (Composer* composer = playing ? playing->GetComposer() : nullptr)
    composer->RemoveRuntimeObject(instance, true);
  // The piece's runtime object stays for the run; it must not outlive its
  // instance.
  if (instance->runtimeObject) return ZV_ERR_ARG;
  // Nothing removed means the instance was not in the list, so it is not destroyed.
  if (instances.Remove(instance) == 0) return ZV_ERR_ARG;
  instance->Destroy(1);
  return ZV_OK;
}

genwold_File_ObjectInstance* genwold_File_Object::FindInstanceByName(const char* name) {
  if (!name) return nullptr;
  ZvMutexLock lock(instances.Mutex());
  for (auto* node = instances.Head(); node; node = node->next)
    if (std::strcmp(node->element->GetName(), name) == 0) return node->element;
  return nullptr;
}

int32_t genwold_File_Object::GetInstanceCount() {
  ZvMutexLock lock(instances.Mutex());
  int32_t n = 0;
  for (auto* node = instances.Head(); node; node = node->next) ++n;
  return n;
}

genwold_File_ObjectInstance* genwold_File_Object::GetInstance(int32_t n) {
  ZvMutexLock lock(instances.Mutex());
  for (auto* node = instances.Head(); node; node = node->next)
    if (n-- == 0) return node->element;
  return nullptr;
}

// ---------------------------------------------------------------------------
// genwold_File

genwold_File::genwold_File(const char* text, size_t length) {
  for (const GenwoldObjectType& type : GenwoldObjectTypes) {
    auto* object = new (std::nothrow) genwold_File_Object(&type, this);
    if (!object) {
      // A failure is only noted, and the loop goes on; Create later discards an incomplete
      // document.
      outOfMemory_ = true;
      continue;
    }
    object->Init();
    if (objects.Insert(object) != 0) {
      object->Destroy(1);
      outOfMemory_ = true;
    }
  }
  // Reading must come before the defaults below, which would otherwise add a "Default" instance
  // next to those in the text.
  loadResult_ = Read(text, length);
  // Instances are added outside the list's lock: adding one takes the
  // playing-file lock, which comes first.
  std::vector<genwold_File_Object*> all;
  {
    ZvMutexLock lock(objects.Mutex());
    for (auto* node = objects.Head(); node; node = node->next) all.push_back(node->element);
  }
  for (genwold_File_Object* object : all) {
    // This runs even when reading failed, so each type that exists ends up with an instance unless
    // memory runs out.
    if (object->GetInstanceCount() == 0 && !object->AddInstance("Default", 0, 1))
      outOfMemory_ = true;
    ZvMutexLock instancesLock(object->instances.Mutex());
    // Instances that were read may lack some parameters' values; these get the defaults.
    for (auto* i = object->instances.Head(); i; i = i->next)
      if (i->element->FillDefaults() != ZV_OK) outOfMemory_ = true;
  }
}

genwold_File::~genwold_File() {
  // The player was created with the event store, so it is stopped before the store is released.
  StopPlaying();
  if (eventStore_) eventStore_->Release();
  if (arena_) arena_->Release();
}

genwold_File* genwold_File::Create(const char* text, size_t length) {
  auto* file = new (std::nothrow) genwold_File(text, length);
  if (!file) return nullptr;
  file->Init();
  // Completeness can be asked only after construction, since a constructor returns no result.
  if (!file->IsComplete()) {
    file->Destroy(1);
    return nullptr;
  }
  return file;
}

genwold_File_Object* genwold_File::FindObject(int32_t typeId) {
  ZvMutexLock lock(objects.Mutex());
  for (auto* node = objects.Head(); node; node = node->next)
    if (node->element->GetType()->id == typeId) return node->element;
  return nullptr;
}

genwold_File_Object* genwold_File::FindObjectByName(const char* text) {
  if (!text) return nullptr;
  ZvMutexLock lock(objects.Mutex());
  for (auto* node = objects.Head(); node; node = node->next) {
    const GenwoldObjectType* t = node->element->GetType();
    // Either of the type's two names will do, with case respected.
    if (std::strcmp(t->name, text) == 0 || std::strcmp(t->displayName, text) == 0)
      return node->element;
  }
  return nullptr;
}

ZvResult genwold_File::Read(const char* text, size_t length) {
  // An empty text is no error: it gives a document made of defaults.
  if (!text || length == 0) return 0;
  if (length > kMaxText) return -1;
  // Tried before the tab test, since XML may contain tabs too. The marker may stand anywhere in
  // the text, not just at its start.
  if (ZvStrFindNoCase(text, static_cast<int32_t>(length), "<?xml", 5)) return ReadXml(text, length);
  if (!std::memchr(text, '\t', length)) return -1;
  return ReadText(text, length);
}

// ---------------------------------------------------------------------------
// XML form

namespace {

// The next element of that name in [*pos, length) of buffer, copied into
// out; false when there is none or it is not closed (nothing after it can be
// read then). *pos moves past it.
bool NextElement(const ZvString& buffer, int32_t* pos, const char* name, ZvString* out) {
  if (*pos >= buffer.ByteLength()) return false;
  const int32_t at =
      ZvXml_ExtractElement(buffer.Data() + *pos, buffer.ByteLength() - *pos, name, out);
  // An empty element would leave the position where it was and make callers loop forever, so it
  // ends the reading.
  if (at < 0 || out->IsEmpty()) return false;
  *pos += at + out->ByteLength();
  return true;
}

// The unescaped value of an attribute pattern (name=") in the tag at the
// start of element; false when the tag has none.
bool TagAttribute(const ZvString& element, const char* pattern, ZvString* out) {
  int32_t n = 0;
  const char* v = ZvXml_FindTagAttribute(element.Data(), element.ByteLength(), pattern,
                                         static_cast<int32_t>(std::strlen(pattern)), &n);
  if (!v) return false;
  *out = ZvXml_Unescape(v, n);
  return true;
}

}  // namespace

ZvResult genwold_File::ReadXml(const char* text, size_t length) {
  if (!text || length == 0 || length > kMaxText) return -1;
  const int32_t len = static_cast<int32_t>(length);
  for (const GenwoldObjectType& type : GenwoldObjectTypes) {
    ZvString element;
    // Each type is searched in the whole text, so the order of the type elements does not matter.
    // A missing one fails the read, though instances added for earlier types stay in the document.
    if (ZvXml_ExtractElement(text, len, type.nameNoBlanks, &element) < 0) return -1;
    genwold_File_Object* object = FindObject(type.id);
    if (!object) continue;
    int32_t pos = 0;
    ZvString instanceText;
    while (NextElement(element, &pos, "objinst", &instanceText)) {
      ZvString name;
      // An instance without an id is passed over, and the ones after it are still read.
      if (!TagAttribute(instanceText, "id=\"", &name)) continue;
      if (object->GetInstanceCount() >= GENWOLD_MAX_INSTANCES) break;
      genwold_File_ObjectInstance* instance = object->AddInstance(name.Data(), 0, 0);
      // The limit was tested just above, so a null here is put down to memory.
      if (!instance) {
        outOfMemory_ = true;
        continue;
      }
      ReadXmlParameters(instance, instanceText);
    }
  }
  return 0;
}

void genwold_File::ReadXmlParameters(genwold_File_ObjectInstance* instance,
                                     const ZvString& instanceText) {
  int32_t pos = 0;
  ZvString paramText;
  while (NextElement(instanceText, &pos, "param", &paramText)) {
    ZvString id;
    // A param without an id ends the reading of this instance; values already read stay.
    if (!TagAttribute(paramText, "id=\"", &id)) return;
    genwold_File_Parameter* parameter =
        instance->FindParameter(IntegerOf(id.Data(), static_cast<size_t>(id.ByteLength())));
    // An id that the type's table does not have is skipped.
    if (!parameter) continue;
    int32_t valuePos = 0;
    ZvString valueText;
    // Each parinst adds one more value, so a parameter may end up with several alternatives.
    while (NextElement(paramText, &valuePos, "parinst", &valueText)) {
      ZvString value;
      if (!TagAttribute(valueText, "value=\"", &value)) continue;
      if (!parameter->AddValue(value.Data())) outOfMemory_ = true;
    }
  }
}

void genwold_File::WriteXmlText(std::string* out) {
  out->clear();
  out->append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<genwold>\n <objects>\n");
  // The locks nest from types to instances, parameters and values, and each is held while its list
  // is walked.
  ZvMutexLock lock(objects.Mutex());
  ZvString regenerated;
  for (auto* o = objects.Head(); o; o = o->next) {
    genwold_File_Object* object = o->element;
    const char* element = object->GetType()->nameNoBlanks;
    out->append("  <").append(element).append(">\n");
    ZvMutexLock instancesLock(object->instances.Mutex());
    for (auto* i = object->instances.Head(); i; i = i->next) {
      genwold_File_ObjectInstance* instance = i->element;
      out->append("    <objinst type=\"").append(element).append("\" id=\"");
      AppendEscaped(out, instance->GetName());
      out->append("\">\n");
      ZvMutexLock parametersLock(instance->parameters.Mutex());
      for (auto* p = instance->parameters.Head(); p; p = p->next) {
        genwold_File_Parameter* parameter = p->element;
        const GenwoldParamRow* row = parameter->GetRow();
        // The reader finds a parameter by this id; the name beside it is not read back.
        out->append("      <param id=\"").append(std::to_string(row->id));
        out->append("\" name=\"").append(row->name).append("\">\n");
        ZvMutexLock valuesLock(parameter->values.Mutex());
        for (auto* v = parameter->values.Head(); v; v = v->next) {
          out->append("        <parinst value=\"");
          // Asking with a buffer writes weights and envelopes from their current numbers instead
          // of the text last set.
          AppendEscaped(out, v->element->GetValueText(&regenerated));
          out->append("\"> </parinst>\n");
        }
        out->append("      </param>\n");
      }
      out->append("    </objinst>\n");
    }
    out->append("  </").append(element).append(">\n");
  }
  out->append(" </objects>\n</genwold>\n");
}

int32_t genwold_File::WriteXml(ZvStream* stream) {
  if (!stream) return 0;
  std::string text;
  WriteXmlText(&text);
  // A short write counts as failure.
  return stream->Write(text.data(), text.size()) == static_cast<int64_t>(text.size()) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Tab form

namespace {

// The tab-separated fields of one line, read in turn.
class Fields {
 public:
  Fields(const char* p, const char* end) : p_(p), end_(end) {}
  // The next field, up to a tab or the line's end; false once the line has
  // no more fields.
  bool Next(const char** field, size_t* n) {
    if (done_) return false;
    // "a", tab, "b" gives two fields; a tab at the very end gives one more, empty field, and an
    // empty span gives a single empty one.
    const char* tab =
        static_cast<const char*>(std::memchr(p_, '\t', static_cast<size_t>(end_ - p_)));
    *field = p_;
    *n = static_cast<size_t>((tab ? tab : end_) - p_);
    if (tab) {
      p_ = tab + 1;
    } else {
      done_ = true;
    }
    return true;
  }
  // True while a tab ended the last field read.
  bool More() const { return !done_; }

 private:
  const char* p_;
  const char* end_;
  bool done_ = false;
};

}  // namespace

ZvResult genwold_File::ReadText(const char* text, size_t length) {
  if (!text || length == 0 || length > kMaxText) return -1;
  // Anything before the first "File", in either case, is skipped; without that word the text is
  // refused.
  const char* start = ZvStrFindNoCase(text, static_cast<int32_t>(length), "File", 4);
  if (!start) return -1;
  const char* end = text + length;
  // These two carry the current type and instance from line to line.
  genwold_File_Object* selected = nullptr;
  genwold_File_ObjectInstance* current = nullptr;
  for (const char* line = start; line < end;) {
    const char* stop = line;
    while (stop < end && *stop != '\n' && *stop != '\r') ++stop;
    ReadTextLine(line, stop, &selected, &current);
    if (stop == end) break;
    // CR LF is taken as one break. Read as two, it would put a blank line between all lines, and a
    // blank line drops the selected type.
    line = stop + ((end - stop >= 2 && stop[0] == '\r' && stop[1] == '\n') ? 2 : 1);
  }
  return 0;
}

// The number of leading tabs tells the kind of line: none for a type, one for an instance, three
// for a parameter with its values.
void genwold_File::ReadTextLine(const char* line, const char* end, genwold_File_Object** selected,
                                genwold_File_ObjectInstance** current) {
  const size_t n = static_cast<size_t>(end - line);
  if (n == 0 || line[0] != '\t') {
    // A type line; one that names no type (a blank line too) makes the lines
    // up to the next type line be ignored.
    *selected = nullptr;
    *current = nullptr;
    for (const GenwoldObjectType& type : GenwoldObjectTypes) {
      if (!SpanEqualsNoCase(line, n, type.name)) continue;
      *selected = FindObject(type.id);
      // Parameter lines may follow a type line directly and then go to the type's last instance;
      // with no instance yet, the index is -1 and the result null.
      if (*selected) *current = (*selected)->GetInstance((*selected)->GetInstanceCount() - 1);
    }
    return;
  }
  if (!*selected) return;
  if (n >= 2 && line[1] != '\t') {
    // Tab, a non-empty field, tab, the instance name.
    Fields fields(line + 1, end);
    const char* key;
    const char* name;
    size_t keyLength, nameLength;
    if (!fields.Next(&key, &keyLength) || !fields.More() || !fields.Next(&name, &nameLength))
      return;
    *current = nullptr;
    // The current instance has already been cleared, so the parameter lines of one beyond the
    // limit are ignored instead of landing in the instance before it.
    if ((*selected)->GetInstanceCount() >= GENWOLD_MAX_INSTANCES) return;
    const std::string instanceName(name, nameLength);
    *current = (*selected)->AddInstance(instanceName.c_str(), 0, 0);
    if (!*current) outOfMemory_ = true;
    return;
  }
  // The length test guards the reads of line[1] to line[3]. A fourth tab would mean an empty id.
  if (n < 4 || line[1] != '\t' || line[2] != '\t' || line[3] == '\t' || !*current) return;
  // Three tabs, the id, the name, then the values.
  Fields fields(line + 3, end);
  const char* id;
  const char* name;
  size_t idLength, nameLength;
  if (!fields.Next(&id, &idLength) || !fields.Next(&name, &nameLength)) return;
  genwold_File_Parameter* parameter = (*current)->FindParameter(IntegerOf(id, idLength));
  // Both the id and the name must match the table, so a line with a mismatched pair is ignored.
  if (!parameter || !SpanEqualsNoCase(name, nameLength, parameter->GetRow()->name)) return;
  // Envelope values each follow one field that is not used.
  const bool envelope = parameter->GetRow()->kind == GENWOLD_KIND_ENVELOPE;
  const char* value;
  size_t valueLength;
  for (;;) {
    // For an envelope the fields after the name run unused, value, unused, value; for other kinds
    // each field is a value.
    if (envelope && !fields.Next(&value, &valueLength)) return;
    // An empty field ends the line, so trailing tabs add no values.
    if (!fields.Next(&value, &valueLength) || valueLength == 0) return;
    const std::string v(value, valueLength);
    if (!parameter->AddValue(v.c_str())) outOfMemory_ = true;
  }
}

// ---------------------------------------------------------------------------
// Playing

namespace {

// Composed events waiting at once. The store keeps to this size on every
// thread, so a script that queues without end loses what does not fit
// wherever it plays, instead of growing an ordered queue without bound.
constexpr int32_t kEventStoreEvents = 4096;
constexpr size_t kArenaPerScript = ZV_LUA_STATE_LIMIT;
// 64 x 1048576 bytes, the ceiling however many instances have scripts.
constexpr size_t kArenaMost = size_t{64} << 20;

bool HasScript(genwold_File_ObjectInstance* instance) {
  ZvMutexLock lock(instance->parameters.Mutex());
  for (auto* node = instance->parameters.Head(); node; node = node->next) {
    genwold_File_Parameter* p = node->element;
    if (p->GetRow()->kind != GENWOLD_KIND_SCRIPT) continue;
    genwold_File_ParameterInstance* v = p->GetValue(0);
    // The first non-empty script decides, so an instance counts once however many scripts it has.
    if (v && v->GetValueText()[0] != '\0') return true;
  }
  return false;
}

}  // namespace

int32_t genwold_File::CountScriptedInstances() {
  int32_t n = 0;
  // Only pieces and voices are counted; the arena size rests on this number.
  for (int32_t type : {GENWOLD_TYPE_PIECE, GENWOLD_TYPE_VOICE}) {
    genwold_File_Object* object = FindObject(type);
    if (!object) continue;
    ZvMutexLock lock(object->instances.Mutex());
    for (auto* node = object->instances.Head(); node; node = node->next)
      if (HasScript(node->element)) ++n;
  }
  return n;
}

ZvResult genwold_File::ReservePlayback() {
  // Both allocations below may be large, so the audio thread is turned away.
  if (ZvOnAudioThread()) return ZV_ERR_ARG;
  const int32_t scripted = CountScriptedInstances();
  // Both are made before the lock is taken: a playing piece keeps composing.
  QelHeap* store = nullptr;
  ZvLuaArena* arena = nullptr;
  size_t arenaSize = 0;
  bool needStore, needArena;
  {
    ZvMutexLock lock(playLock);
    needStore = !eventStore_;
    arenaSize = std::min(kArenaMost, kArenaPerScript * static_cast<size_t>(scripted));
    // The arena is replaced only when the present one is too small, and one that is larger than
    // needed stays.
    needArena = scripted > 0 && (!arena_ || arena_->Size() < arenaSize);
  }
  if (needStore && !(store = QelHeap::Create(16, kEventStoreEvents))) return ZV_ERR_NOMEM;
  // Set before the store is shared, so that no user sees it growing.
  if (store) store->KeepToSize();
  if (needArena && !(arena = ZvLuaArena::Create(arenaSize))) {
    if (store) store->Release();
    return ZV_ERR_NOMEM;
  }
  ZvMutexLock lock(playLock);
  if (store) {
    // The lock was open during the allocation and another thread may have installed a store
    // meanwhile; that one stays and ours is released.
    if (eventStore_) {
      store->Release();
    } else {
      eventStore_ = store;
    }
  }
  if (arena) {
    // States made in the old arena keep it until they close.
    if (arena_) arena_->Release();
    arena_ = arena;
  }
  return ZV_OK;
}

int64_t genwold_File::DroppedEvents() {
  ZvMutexLock lock(playLock);
  return eventStore_ ? eventStore_->Dropped() : 0;
}

ZvLuaArena* genwold_File::ScriptArena() {
  {
    ZvMutexLock lock(playLock);
    if (arena_) return arena_;
  }
  // The audio thread must not allocate, so it gets null when no arena was reserved.
  if (ZvOnAudioThread()) return nullptr;
  ZvLuaArena* arena = ZvLuaArena::Create(kArenaPerScript);
  ZvMutexLock lock(playLock);
  if (!arena_) {
    arena_ = arena;
  } else if (arena) {
    // Another thread was faster; its arena is kept and returned.
    arena->Release();
  }
  return arena_;
}

void genwold_File::ScriptOutput(void* context, const char* text, size_t length) {
  auto* file = static_cast<genwold_File*>(context);
  if (!file) return;
  std::lock_guard<std::mutex> lock(file->outputLock_);
  if (!ZvLuaEngine_IsCollectingOutput()) {
    // Lines left from an earlier collection are dropped once collecting is off.
    if (!file->outputLines_.empty()) file->outputLines_.clear();
    return;
  }
  // A debugging aid: it may allocate, on whichever thread the script runs.
  if (file->outputLines_.size() < 100000) {
    file->outputLines_.emplace_back(text ? std::string(text, length) : std::string());
    file->outputLines_.back() += '\n';
  }
}

std::vector<std::string> genwold_File::TakeOutputLines() {
  std::lock_guard<std::mutex> lock(outputLock_);
  std::vector<std::string> lines;
  lines.swap(outputLines_);
  return lines;
}

ZvResult genwold_File::Play(int32_t noteFeedbackFlag, int32_t captureSmf,
                            PlayingFileOutputFn output, void* context) {
  // Done before the lock is taken, so creating the store and arena does not block a block in
  // progress.
  if (!ZvOnAudioThread()) ReservePlayback();
  ZvMutexLock lock(playLock);
  // Events still waiting from the previous run must not go out in the new one.
  events.Clear();
  noteFeedback = noteFeedbackFlag;
  PlayingFile* old = playingFile_;
  // Cleared before the old player is stopped, so a failed creation below leaves the document
  // without a player.
  playingFile_ = nullptr;
  if (old) {
    old->Stop(nullptr);
    old->Release();
  }
  PlayingFile* playing = PlayingFile::Create(this, eventStore_);
  if (!playing) return ZV_ERR_NOMEM;
  // Installed before Start, so that code run by the start finds it through the document.
  playingFile_ = playing;
  return playing->Start(captureSmf != 0, output, context);
}

void genwold_File::StopPlaying() {
  PlayingFile* playing;
  {
    ZvMutexLock lock(playLock);
    playing = playingFile_;
    // Detached under the lock, so a second call finds nothing to stop; the reference is released
    // after the lock is left.
    playingFile_ = nullptr;
    if (playing) playing->Stop(nullptr);
  }
  if (playing) playing->Release();
}

int32_t genwold_File::GetPlayState() {
  ZvMutexLock lock(playLock);
  return playingFile_ ? playingFile_->GetState() : PLAYING_FILE_STOPPED;
}

void genwold_File::OnMidiInNote(bool on, int32_t channel, int32_t note, int32_t velocity,
                                bool fromInput) {
  if (channel < 0 || channel > 15 || note < 0 || note > 127) return;
  // Process calls this while holding the same lock, so the mutex has to allow re-entry by its
  // owner.
  ZvMutexLock lock(playLock);
  Composer* composer = playingFile_ ? playingFile_->GetComposer() : nullptr;
  if (!composer) return;
  // The composer hears the note before the listeners, so their triggers run with it already noted.
  composer->OnMidiInNote(on, channel, note, velocity);
  TZvElementList<KqRuntimeClass>& listeners = playingFile_->noteListeners;
  ZvMutexLock walk(listeners.Mutex());
  for (auto* node = listeners.Head(); node; node = node->next) {
    KqRuntimeClass* object = node->element;
    // Voices' triggers answer only notes from real input.
    if (!fromInput && object->GetTypeId() == GENWOLD_TYPE_VOICE) continue;
    // Triggers count channels from 1: internal channel 0 arrives as 1.
    object->CallMidiInNoteTrigger(on, channel + 1, note, velocity);
  }
}

ZvResult genwold_File::Process(int64_t from, int64_t until, GenwoldEmitFn emit, void* context,
                               int32_t blockLength, TZvElementList<NoteEventFeedback>* feedback,
                               int32_t flags, const QelMomREvent* midiIn) {
  ZvMutexLock lock(playLock);
  PlayingFile* playing = playingFile_;
  if (!playing) return ZV_ERR_ARG;
  if (flags & GENWOLD_PROCESS_MIDI_IN) {
    // Input is handled before composing, so that answers to it can still fall into this block.
    for (const QelMomREvent* e = midiIn; e; e = e->next) {
      if (e->length < 3) continue;
      const uint8_t status = e->Byte(0), kind = status & 0xF0, channel = status & 0x0F;
      const uint8_t d1 = e->Byte(1) & 0x7F, d2 = e->Byte(2) & 0x7F;
      // A note-on with velocity 0 is a note-off. Either form is passed on with velocity 127,
      // whatever the message carried.
      if (kind == 0x80 || (kind == 0x90 && d2 == 0)) {
        OnMidiInNote(false, channel, d1, 127, true);
      } else if (kind == 0x90) {
        OnMidiInNote(true, channel, d1, d2, true);
      } else if (kind == 0xB0) {
        ZvMutexLock walk(playing->controllerListeners.Mutex());
        // Status 0xB2 reaches the listeners as channel 3.
        for (auto* node = playing->controllerListeners.Head(); node; node = node->next)
          node->element->CallMidiInControllerTrigger(channel + 1, d1, d2);
      }
    }
  }
  playing->RenderUntil(from, until, &events, (flags & GENWOLD_PROCESS_SEEK) != 0);

  QelMomREvent* due = events.TakeDue(until);
  MidiFileWriter* capture = playing->Capture();
  int32_t runStarts = 0;
  const PlayingFile::TempoChange* starts = playing->RunStarts(&runStarts);
  int32_t nextStart = 0;
  for (QelMomREvent* e = due; e; e = e->next) {
    // Skipped for capture, feedback and output alike, but still freed with the chain at the end.
    if (e->flag == 1) continue;  // a muted voice's note-on
    if (capture) {
      // Each run starts with its own tempo.
      for (; nextStart < runStarts && starts[nextStart].tick <= e->time; ++nextStart)
        capture->WriteTempo(std::llround(starts[nextStart].tempo), starts[nextStart].tick);
      capture->WriteEvent(e);
    }
    if (feedback && e->attached) {
      if (auto* f = dynamic_cast<NoteEventFeedback*>(e->attached)) {
        // Once the list has taken the record the event lets go of it, so that deleting the chain
        // does not touch it. If insertion fails the event keeps it.
        if (feedback->Insert(f) == 0) e->attached = nullptr;
      }
    }
    int64_t offset = e->time;
    if (blockLength > 0) {
      // From tick 1000 to 1480 in a block of 441, an event at 1120 gets 120 x 441 / 480 = 110. One
      // at 1480 would get 441 and is held at 440; one queued at tick 0 comes out negative and is
      // held at 0. With a block length of 0 the caller receives the plain tick.
      offset = until > from ? (e->time - from) * blockLength / (until - from) : 0;
      offset = std::max<int64_t>(0, std::min<int64_t>(offset, blockLength - 1));
    }
    if (emit) {
      uint8_t bytes[4] = {e->Byte(0), e->Byte(1), e->Byte(2), e->Byte(3)};
      // Four bytes are unpacked, but the length passed on is at most 3.
      emit(context, bytes, static_cast<int32_t>(std::min<uint32_t>(e->length, 3)), offset);
    }
  }
  // Runs that start after the last due event still need their tempo in the capture.
  if (capture)
    for (; nextStart < runStarts; ++nextStart)
      capture->WriteTempo(std::llround(starts[nextStart].tempo), starts[nextStart].tick);
  ZvMidiEvent_DeleteChain(due);
  return ZV_OK;
}
