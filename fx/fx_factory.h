#pragma once
// The unit factory: the only way a unit or graph node comes into being. Each
// subsystem registers the type strings of its units at start; a type string
// is matched whole and without regard to ASCII case, and several strings may
// name the same class.

#include <cstdint>
#include <string>

#include "foundation/zv_base.h"
#include "fx/qel_fx.h"

// Vendor segment of the class paths "com/<vendor>/<unit>".
constexpr const char* QEL_FX_VENDOR_SEGMENT = "corvastrelle";

// Constructs a unit (all fields zero, not yet initialised); null when memory
// ran out.
using QelFxCreateFn = QelFxP* (*)();

// Adds a type string. Registering a string again with the same function
// changes nothing; with another function it is refused (ZV_ERR_ARG), so the
// first registration wins. ZV_ERR_ARG too for an empty string or no function.
ZvResult QelFxP_RegisterType(const char* typeString, QelFxCreateFn create);
// Registers "<name>" and "com/<vendor segment>/<name>".
ZvResult QelFxP_RegisterVendorType(const char* name, QelFxCreateFn create);
// The graph, junction, control and observer units of this subsystem. May be
// called any number of times.
void QelFxRegisterCoreUnits();
// True when a type string is registered.
bool QelFxP_IsRegistered(const char* typeString);

// Makes and initialises a unit of the given type (reference count 1). A null
// record stands for {24, null, 0, 0, 0, 0}. Codes: ZV_ERR_ARG for a type no
// registration holds or a failed Init, ZV_ERR_NOMEM when memory ran out. A
// probe (record->probe == 1) of a registered type makes nothing and returns
// a null pointer with ZV_OK.
ZvPtrResult<QelFxP> QelFxP_CreateUnit(const char* typeString, const QelFxCreateRecord* record);

// What a text asked for past the limits of fx_graph.h and qel_fx.h, left
// out when its unit or graph was made.
struct QelFxLeftOut {
  int64_t units = 0;   // graph units not made (of a set: of each voice)
  int64_t params = 0;  // parameter pairs not read, over all units made
  int64_t voices = 0;  // voices of a set not made
  bool Any() const { return units > 0 || params > 0 || voices > 0; }
};
// What was left out, in words for one line: "300 units past the first 256
// of a graph; 904 parameters past the first 4096 of a unit"; empty when
// nothing was.
std::string QelFxLeftOut_Describe(const QelFxLeftOut& leftOut);
// What a graph or set left out of the text it was made from; nothing for
// any other unit (or null).
QelFxLeftOut QelFxP_LeftOutOf(QelFxP* unit);

// Makes a unit or graph from a short text, for tools and tests:
//   - "<fxms ...>" ... a matrix set, "<fxm>" or "<unit ..." text a graph;
//   - otherwise a type string, then optionally blanks and a parameter string,
//     either quoted as p="..." / param="..." or as the rest of the text
//     ("reverb p=\"1=0.5;\"", "amplifier 1024=.5").
// The unit gets format when it is not null and then the parameter string.
// What the text asked past the limits is told in *leftOut when given.
ZvPtrResult<QelFxP> QelFxP_CreateFromText(const char* text, int32_t length,
                                          const ZvAudioFormat* format,
                                          uintptr_t creationValue = 0,
                                          QelFxLeftOut* leftOut = nullptr);
