// The program. It reads no arguments, only its environment (see README).

#include <cstdio>
#include <new>
#include <string>

#include "app/tonmesh_app_adaptor.h"
#include "foundation/zv_context.h"
#include "foundation/zv_string.h"
#include "gui/msmobile/zv_host.h"
#include "gui/zv_text_entry.h"
#include "mixer/kept_file.h"
#include "mixer/qel_context.h"
#include "synth_editor/synvale_dialog.h"

int main() {
  // The effect-unit editors and the effect-graph editor live above the
  // application: it reaches them through the openers registered here.
  QelAppSynvaleDialog_RegisterWithApp();
  ZvContext zv("", 0);
  QelContext qel;
  if (!qel.Init(&zv, &ZvGui_HostFactories())) {
    std::fprintf(stderr, "Tonmesh: out of memory at start\n");
    return 1;
  }
  auto* root = new (std::nothrow) Tonmesh_AppAdaptor(&qel, 0);
  const int result = ZvHost_Run(&zv, &qel, root, "Tonmesh");
  // Another copy holds the storage root: this one did not start.
  if (result == ZV_HOST_RUN_FAILED || result == ZV_HOST_RUN_ALREADY_RUNNING) return 1;
  // What could not be kept as the program ended is said once, each file
  // with what its folder says of why.
  if (!qel.unsavedAtExit.empty()) {
    std::string files;
    for (const std::string& f : qel.unsavedAtExit)
      files += (files.empty() ? "" : ", ") + ZvUtf8_ShowBytes(f) + " (" +
               TonmeshKept_WhyNotWritten(f) + ")";
    std::fprintf(stderr, "Tonmesh: not saved: %s\n", files.c_str());
    return 1;
  }
  return 0;
}
