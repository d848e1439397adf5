#include "foundation/zv_shell.h"

#include <string>

#include "foundation/zv_text.h"
#include "platform/pf_shell.h"

namespace {

constexpr int32_t kMaxTargetUnits = 1000;

}  // namespace

ZvResult ZvShellOpen(const char* target) {
  if (!target || target[0] == '\0') return ZV_ERR_ARG;
  // The target goes through UTF-16, as on every platform boundary: malformed
  // bytes become U+FFFD and the length bound counts UTF-16 characters. A
  // surrogate pair is never cut in half.
  ZvMultibyteToWchar wide(target, 0);
  if (!wide.Text()) return ZV_ERR_NOMEM;
  std::u16string units(wide.Text());
  if (units.size() > static_cast<size_t>(kMaxTargetUnits)) {
    size_t cut = kMaxTargetUnits;
    if (units[cut - 1] >= 0xD800 && units[cut - 1] <= 0xDBFF) --cut;
    units.resize(cut);
  }
  ZvWcharToMultibyte utf8(units.c_str());
  if (!utf8.Text()) return ZV_ERR_NOMEM;
  return PfShell_Backend()->open(utf8.Text()) ? ZV_OK : ZV_ERR_ARG;
}
