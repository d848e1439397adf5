#include "mixer/qel_host_services.h"

#include <new>

#include "mixer/qel_context.h"

void QelHostMenuStandIn::Post() {
  ++posts;
  if (active && context_) ZvCallback_Invoke(&context_->softKeyCallback, 0, 0, 0, 0, 0, 0);
}

namespace {

QelRecentList* MakeRecentListStandIn(QelContext*, const char* path) {
  return new (std::nothrow) QelRecentListStandIn(path);
}

QelHostMenu* MakeHostMenuStandIn(QelContext* context) {
  return new (std::nothrow) QelHostMenuStandIn(context);
}

}  // namespace

const QelHostFactories& QelHost_StandInFactories() {
  static const QelHostFactories f = [] {
    QelHostFactories x;
    x.makeRecentList = MakeRecentListStandIn;
    x.makeHostMenu = MakeHostMenuStandIn;
    return x;
  }();
  return f;
}
