#pragma once
// The twenty functions scripts call back into the engine with, all named
// "genwold_...": parameters of the calling object and of any instance, rule
// weights and envelope entries, random numbers, MIDI controllers and
// listening notes, the bar length and the piece's progress.
//
// They act for the engine's calling runtime object. Arguments are checked
// (type and range) and a bad one makes the function do nothing or answer
// nil: no function raises an error. They run inside a trigger or a script
// run, that is on the composing thread under the playing-file lock, so the
// document's texts they read stay put while they are pushed.

#include "foundation/zv_base.h"

class ZvLuaEngine;

// Sets the engine functions as globals of the engine's state. ZV_OK or
// ZV_ERR_NOMEM.
ZvResult GenwoldLua_RegisterNatives(ZvLuaEngine* engine);
