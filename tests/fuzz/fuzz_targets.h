#pragma once
// The fuzz targets linked into one replaying program, each by its name.
#include <cstddef>
#include <cstdint>

struct FuzzTarget {
  const char* name;
  int (*run)(const uint8_t* data, size_t size);
};

// Ends with a row whose name is null.
extern const FuzzTarget kFuzzTargets[];
