/*
 * Turns the oscillator into a control source by fixing a few of its parameters and forwarding the
 * rest. Init and SetFormat put it in that mode, and SetParam hands the wave to the base again
 * after a pitch change.
 */
#include "fx/lfo.h"

namespace {
intptr_t Text(const char* s) { return reinterpret_cast<intptr_t>(s); }
}  // namespace

int QelFxPCLfo::Init(const QelFxCreateRecord* record) {
  if (!QelFxPTgOsc::Init(record)) return 0;
  QelFxPTgOsc::SetParam(QEL_FX_TG_FOLLOW_NOTE, 0);
  QelFxPTgOsc::SetParam(QEL_FX_TG_ENVELOPE_ON, 0);
  return 1;
}

ZvResult QelFxPCLfo::SetFormat(const ZvAudioFormat* format) {
  if (!format) return ZV_ERR_ARG;
  // Set before the format, so that the oscillator is already at control rate when it sizes its
  // buffer and hands over its wave.
  QelFxPTgOsc::SetParam(QEL_FX_PARAM_CONTROL_RATE, 1);
  return QelFxPTgOsc::SetFormat(format);
}

ZvResult QelFxPCLfo::Process(int32_t* value, void* aux) { return QelFxPTgOsc::Process(value, aux); }

ZvResult QelFxPCLfo::SetParam(int32_t id, intptr_t value) {
  ZvResult r = QelFxPTgOsc::SetParam(id, value);
  switch (id) {
    case QEL_FX_TG_FIXED_FREQUENCY:
    case QEL_FX_TG_FOLLOW_NOTE:
    case QEL_FX_TG_SEMITONES:
    case QEL_FX_TG_OCTAVES:
    case QEL_FX_TG_FINE:
      // Before a format there is no rate to work from; SetFormat hands the wave over later.
      if (OwnFormat().sampleRate > 0) HandWaveToBase();
      break;
    default:
      break;
  }
  return r;
}

intptr_t QelFxPCLfo::GetParam(int32_t id) {
  switch (id) {
    case QEL_FX_PARAM_EDITOR_PATH: return Text("corvastrelle/synvale/p/c/lfo/gui2");
    case QEL_FX_PARAM_CONTROL_RATE: return 1;
    case QEL_FX_PARAM_DISPLAY_NAME: return Text("Control: LFO");
    default: return QelFxPTgOsc::GetParam(id);
  }
}
