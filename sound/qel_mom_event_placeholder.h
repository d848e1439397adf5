#pragma once
// Stand-in for the shared queued-event record until the event-list header
// lands; removed when it does.

#include <cstdint>
#include <cstring>
#include <new>

struct QelMomREvent {
  int32_t time = 0;
  QelMomREvent* next = nullptr;
  uint32_t length = 0;
  uint32_t data = 0;  // up to 4 bytes inline; longer messages follow the record
};

inline QelMomREvent* QelMomREvent_Alloc(uint32_t length) {
  size_t extra = length > 4 ? length : 0;
  uint8_t* raw = new (std::nothrow) uint8_t[sizeof(QelMomREvent) + extra];
  if (!raw) return nullptr;
  return new (raw) QelMomREvent();
}
inline uint8_t* QelMomREvent_Bytes(QelMomREvent* e) {
  return e->length > 4 ? reinterpret_cast<uint8_t*>(e + 1) : reinterpret_cast<uint8_t*>(&e->data);
}
inline const uint8_t* QelMomREvent_Bytes(const QelMomREvent* e) {
  return e->length > 4 ? reinterpret_cast<const uint8_t*>(e + 1)
                       : reinterpret_cast<const uint8_t*>(&e->data);
}
inline void QelMomREvent_Free(QelMomREvent* e) {
  if (!e) return;
  e->~QelMomREvent();
  delete[] reinterpret_cast<uint8_t*>(e);
}
inline void QelMomREvent_FreeChain(QelMomREvent* e) {
  while (e) {
    QelMomREvent* n = e->next;
    QelMomREvent_Free(e);
    e = n;
  }
}
