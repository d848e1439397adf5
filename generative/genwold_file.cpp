#include "generative/genwold_file.h"

#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "foundation/zv_xml.h"
#include "generative/genwold_handlers.h"
#include "generative/genwold_values.h"

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (Lower(*a) != Lower(*b)) return false;
  return *a == *b;
}

// [p, p + n) against a NUL-terminated ASCII text, ignoring ASCII case.
bool SpanEqualsNoCase(const char* p, size_t n, const char* text) {
  size_t i = 0;
  for (; i < n && text[i]; ++i)
    if (Lower(p[i]) != Lower(text[i])) return false;
  return i == n && text[i] == '\0';
}

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Bytes of the well-formed UTF-8 character at p (at most n bytes there), or 0
// when none begins at p.
size_t WellFormedLength(const unsigned char* p, size_t n) {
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
  if (n < len || p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < len; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return len;
}

// The leading decimal integer of n bytes.
int32_t IntegerOf(const char* p, size_t n) {
  return Genwold_ParseInteger(std::string(p, n).c_str());
}

void AppendEscaped(std::string* out, const char* text) {
  const ZvString e = ZvXml_Escape(text);
  out->append(e.Data(), static_cast<size_t>(e.ByteLength()));
}

GenwoldApplyFn ApplyHandlerOf(const GenwoldParamRow* row) {
  return row && row->apply != GENWOLD_APPLY_NONE ? Genwold_ApplyHandler(row->apply) : nullptr;
}

// The largest text the XML scanners take.
constexpr size_t kMaxText = static_cast<size_t>(std::numeric_limits<int32_t>::max());

}  // namespace

bool Genwold_CleanText(const char* text, size_t len, ZvString* out) {
  if (!out) return false;
  if (!text) len = 0;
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
      clean.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  if (clean.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 1)) return false;
  return out->SetBytes(clean.data(), static_cast<int32_t>(clean.size())) != nullptr;
}

// ---------------------------------------------------------------------------
// genwold_File_ParameterInstance

genwold_File_ParameterInstance::genwold_File_ParameterInstance(genwold_File_Parameter* parameter)
    : parameter_(parameter) {
  const GenwoldParamRow* row = GetRow();
  weightCount_ = Genwold_WeightCount(row->id);
  if (row->kind == GENWOLD_KIND_ENVELOPE)
    envelope_ = new (std::nothrow) int32_t[GENWOLD_ENVELOPE_ENTRIES]();
  Parse();
}

genwold_File_ParameterInstance::~genwold_File_ParameterInstance() { delete[] envelope_; }

const GenwoldParamRow* genwold_File_ParameterInstance::GetRow() const {
  return parameter_->GetRow();
}

bool genwold_File_ParameterInstance::IsUsable() const {
  return GetRow()->kind != GENWOLD_KIND_ENVELOPE || envelope_ != nullptr;
}

void genwold_File_ParameterInstance::Parse() {
  const char* text = GetValueText();
  if (weightCount_) Genwold_ParseWeights(text, weightCount_, weights_);
  if (envelope_) Genwold_ParseEnvelope(text, envelope_);
}

ZvResult genwold_File_ParameterInstance::SetValueText(const char* text) {
  const GenwoldParamRow* row = GetRow();
  if (!text) text = "";
  if (EqualsNoCase(text, row->defaultText)) {
    isDefault_ = true;
    owned_.Clear();
  } else {
    ZvString clean;
    if (!Genwold_CleanText(text, std::strlen(text), &clean)) return ZV_ERR_NOMEM;
    owned_ = std::move(clean);
    isDefault_ = false;
  }
  Parse();
  KqRuntimeClass* object = parameter_->GetInstance()->runtimeObject;
  if (object) {
    if (GenwoldApplyFn apply = ApplyHandlerOf(row)) apply(object, this);
  }
  return ZV_OK;
}

const char* genwold_File_ParameterInstance::GetValueText(ZvString* buffer) const {
  const char* text = isDefault_ ? GetRow()->defaultText : owned_.Data();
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
  return weights_[i] / 16777216.0;
}

void genwold_File_ParameterInstance::SetWeight(int32_t i, double v) {
  if (i < 0 || i >= weightCount_) return;
  if (!(v > 0.0)) v = 0.0;  // also a NaN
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
  if (!(v > 0.0)) v = 0.0;
  if (v > 127.0) v = 127.0;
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

genwold_File_ParameterInstance* genwold_File_ObjectInstance::FindParameterInstance(int32_t id) {
  genwold_File_Parameter* p = FindParameter(id);
  return p ? p->GetValue(0) : nullptr;
}

ZvResult genwold_File_ObjectInstance::FillDefaults() {
  ZvMutexLock lock(parameters.Mutex());
  for (auto* node = parameters.Head(); node; node = node->next) {
    genwold_File_Parameter* p = node->element;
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
  const bool fixedName = type_->id == GENWOLD_TYPE_FILE || type_->id == GENWOLD_TYPE_PIECE;
  ZvString base;
  const char* given = fixedName ? type_->displayName : (name ? name : "");
  if (!Genwold_CleanText(given, std::strlen(given), &base)) return nullptr;

  std::string chosen(base.Data(), static_cast<size_t>(base.ByteLength()));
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
  const GenwoldParamRow* row = Genwold_FirstParamRow(type_->id, &rows);
  for (int32_t i = 0; ok && i < rows; ++i) {
    auto* parameter = new (std::nothrow) genwold_File_Parameter(row + i, instance);
    ok = parameter != nullptr;
    if (ok) {
      parameter->Init();
      ok = instance->parameters.Insert(parameter) == 0;
      if (!ok) parameter->Destroy(1);
    }
  }
  if (ok && apply) ok = instance->FillDefaults() == ZV_OK;
  if (!ok || instances.Insert(instance) != 0) {
    instance->Destroy(1);
    return nullptr;
  }
  return instance;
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
      outOfMemory_ = true;
      continue;
    }
    object->Init();
    if (objects.Insert(object) != 0) {
      object->Destroy(1);
      outOfMemory_ = true;
    }
  }
  loadResult_ = Read(text, length);
  ZvMutexLock lock(objects.Mutex());
  for (auto* node = objects.Head(); node; node = node->next) {
    genwold_File_Object* object = node->element;
    if (object->GetInstanceCount() == 0 && !object->AddInstance("Default", 0, 1))
      outOfMemory_ = true;
    ZvMutexLock instancesLock(object->instances.Mutex());
    for (auto* i = object->instances.Head(); i; i = i->next)
      if (i->element->FillDefaults() != ZV_OK) outOfMemory_ = true;
  }
}

genwold_File* genwold_File::Create(const char* text, size_t length) {
  auto* file = new (std::nothrow) genwold_File(text, length);
  if (!file) return nullptr;
  file->Init();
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
    if (std::strcmp(t->name, text) == 0 || std::strcmp(t->displayName, text) == 0)
      return node->element;
  }
  return nullptr;
}

ZvResult genwold_File::Read(const char* text, size_t length) {
  if (!text || length == 0) return 0;
  if (length > kMaxText) return -1;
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
    if (ZvXml_ExtractElement(text, len, type.nameNoBlanks, &element) < 0) return -1;
    genwold_File_Object* object = FindObject(type.id);
    if (!object) continue;
    int32_t pos = 0;
    ZvString instanceText;
    while (NextElement(element, &pos, "objinst", &instanceText)) {
      ZvString name;
      if (!TagAttribute(instanceText, "id=\"", &name)) continue;
      if (object->GetInstanceCount() >= GENWOLD_MAX_INSTANCES) break;
      genwold_File_ObjectInstance* instance = object->AddInstance(name.Data(), 0, 0);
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
    if (!TagAttribute(paramText, "id=\"", &id)) return;
    genwold_File_Parameter* parameter =
        instance->FindParameter(IntegerOf(id.Data(), static_cast<size_t>(id.ByteLength())));
    if (!parameter) continue;
    int32_t valuePos = 0;
    ZvString valueText;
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
        out->append("      <param id=\"").append(std::to_string(row->id));
        out->append("\" name=\"").append(row->name).append("\">\n");
        ZvMutexLock valuesLock(parameter->values.Mutex());
        for (auto* v = parameter->values.Head(); v; v = v->next) {
          out->append("        <parinst value=\"");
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
  const char* start = ZvStrFindNoCase(text, static_cast<int32_t>(length), "File", 4);
  if (!start) return -1;
  const char* end = text + length;
  genwold_File_Object* selected = nullptr;
  genwold_File_ObjectInstance* current = nullptr;
  for (const char* line = start; line < end;) {
    const char* stop = line;
    while (stop < end && *stop != '\n' && *stop != '\r') ++stop;
    ReadTextLine(line, stop, &selected, &current);
    if (stop == end) break;
    line = stop + ((end - stop >= 2 && stop[0] == '\r' && stop[1] == '\n') ? 2 : 1);
  }
  return 0;
}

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
    if ((*selected)->GetInstanceCount() >= GENWOLD_MAX_INSTANCES) return;
    const std::string instanceName(name, nameLength);
    *current = (*selected)->AddInstance(instanceName.c_str(), 0, 0);
    if (!*current) outOfMemory_ = true;
    return;
  }
  if (n < 4 || line[1] != '\t' || line[2] != '\t' || line[3] == '\t' || !*current) return;
  // Three tabs, the id, the name, then the values.
  Fields fields(line + 3, end);
  const char* id;
  const char* name;
  size_t idLength, nameLength;
  if (!fields.Next(&id, &idLength) || !fields.Next(&name, &nameLength)) return;
  genwold_File_Parameter* parameter = (*current)->FindParameter(IntegerOf(id, idLength));
  if (!parameter || !SpanEqualsNoCase(name, nameLength, parameter->GetRow()->name)) return;
  // Envelope values each follow one field that is not used.
  const bool envelope = parameter->GetRow()->kind == GENWOLD_KIND_ENVELOPE;
  const char* value;
  size_t valueLength;
  for (;;) {
    if (envelope && !fields.Next(&value, &valueLength)) return;
    if (!fields.Next(&value, &valueLength) || valueLength == 0) return;
    const std::string v(value, valueLength);
    if (!parameter->AddValue(v.c_str())) outOfMemory_ = true;
  }
}
