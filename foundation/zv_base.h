#pragma once
// The object base of the whole system: a reference-counted object created in
// two phases, the result codes every operation returns, and the byte-buffer
// helpers.

#include <cstddef>
#include <cstdint>
#include <utility>

using ZvResult = int32_t;

constexpr ZvResult ZV_OK = 0;
constexpr ZvResult ZV_ERR_ARG = -999;      // bad argument, not ready, or failed
constexpr ZvResult ZV_ERR_NOMEM = -998;    // creation failed or out of memory
constexpr ZvResult ZV_ERR_UNKNOWN = -996;  // format or kind not recognised

// Reference count of an object that was constructed but not yet initialised.
constexpr int32_t ZV_REF_UNINITIALISED = -999;

// A value that is either a pointer or a code counts as failed when it is 0 or
// lies in -1024..99.
inline bool ZvIsFailureValue(intptr_t v) { return v == 0 || (v >= -1024 && v <= 99); }

// The result of an operation that yields either an object or a code.
template <typename T>
struct ZvPtrResult {
  T* ptr = nullptr;
  ZvResult code = ZV_ERR_ARG;

  static ZvPtrResult Ok(T* p) { return ZvPtrResult{p, ZV_OK}; }
  static ZvPtrResult Fail(ZvResult c) { return ZvPtrResult{nullptr, c}; }
  bool ok() const { return ptr != nullptr; }
  explicit operator bool() const { return ok(); }
};

class ZvBase {
 public:
  ZvBase() = default;
  ZvBase(const ZvBase&) = delete;
  ZvBase& operator=(const ZvBase&) = delete;
  virtual ~ZvBase() = default;

  // Runs the destructor; with bit 0 of flags set also frees the object.
  // Only objects made with new may be freed this way.
  virtual ZvBase* Destroy(uint32_t flags);
  virtual int Init();                        // count := 1; returns 1
  virtual void AddRef();                     // unconditional increment
  virtual void Unref();                      // decrement above 0, never destroys
  virtual void Release();                    // decrement above 0, destroys at 0
  virtual int32_t GetRefCount() const;
  virtual const char* GetClassName() const;  // "ZvBase" unless overridden

 protected:
  int32_t refCount_ = ZV_REF_UNINITIALISED;
};

// Two-phase creation: construct, run the initialiser, destroy on failure.
// `init` is called with the new object and returns non-zero on success.
template <typename T, typename InitFn>
T* ZvCreate(T* obj, InitFn&& init) {
  if (!obj) return nullptr;
  if (!init(obj)) {
    obj->Destroy(1);
    return nullptr;
  }
  return obj;
}

// Holds one reference of a ZvBase object: AddRef on copy, Release on drop.
template <typename T>
class ZvRef {
 public:
  ZvRef() = default;
  // Adopts a reference the caller already owns (as from a Create function).
  static ZvRef Adopt(T* p) { ZvRef r; r.p_ = p; return r; }
  // Takes a new reference.
  static ZvRef Share(T* p) { if (p) p->AddRef(); return Adopt(p); }

  ZvRef(const ZvRef& o) : p_(o.p_) { if (p_) p_->AddRef(); }
  ZvRef(ZvRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ZvRef& operator=(ZvRef o) noexcept { std::swap(p_, o.p_); return *this; }
  ~ZvRef() { reset(); }

  void reset() { if (T* p = std::exchange(p_, nullptr)) p->Release(); }
  // Gives up ownership without releasing.
  T* release() { return std::exchange(p_, nullptr); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// count x size zeroed bytes, freed with delete[]; null on failure or overflow.
uint8_t* ZvAllocZeroed(size_t count, size_t size);
// Grows or shrinks a delete[] block; on failure returns null and leaves the old
// block alone. The new tail is not cleared.
uint8_t* ZvRealloc(uint8_t* old, size_t oldSize, size_t newSize);
// Clears byteCount bytes for value 0; otherwise stores value into byteCount/4
// whole words (a 1-3 byte remainder is left untouched).
void ZvFill32(void* buffer, uint32_t value, size_t byteCount);
