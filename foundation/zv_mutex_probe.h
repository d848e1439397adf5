#pragma once
// A probe that benchmarks set to see how long threads hold mutexes: it is
// called right after every ZvMutex::Lock and right before every Unlock
// (locked 1, then 0), on the locking thread. None is set by default, which
// costs one relaxed load per call.

class ZvMutex;

using ZvMutexProbe = void (*)(ZvMutex* mutex, int locked);

// Sets the probe (null removes it); only while no other thread locks.
void ZvMutex_SetProbe(ZvMutexProbe probe);
