#include "platform/trace.h"
#include "synchro/ZarnSynchroWnd.h"

ZarnSynchroApplicationCallback::ZarnSynchroApplicationCallback(ZarnApplicationCallback* target)
    : m_target(target), m_event(0) {}

ZarnSynchroApplicationCallback::ZarnSynchroApplicationCallback(ZarnApplicationCallback* target,
                                                               ZarnApplication* app, int event)
    : ZarnSynchroCallback(app), m_target(target), m_event(event) {}

void ZarnSynchroApplicationCallback::Queue(ZarnApplication* app, int event) {
  ZarnSynchroWnd* synchro = ZarnSynchroWnd::Instance();
  if (!synchro) {
    ZarnTrace("Warning: no Zarn Synchro notify window, application callback dropped!\n");
    return;
  }
  synchro->PostCallback(new ZarnSynchroApplicationCallback(m_target, app, event));
}

void ZarnSynchroApplicationCallback::OnApplicationConnected(ZarnApplication* app) { Queue(app, 0); }

void ZarnSynchroApplicationCallback::OnApplicationDisconnected(ZarnApplication* app) {
  Queue(app, 1);
}

void ZarnSynchroApplicationCallback::Deliver() {
  if (m_event == 0)
    m_target->OnApplicationConnected(m_app);
  else if (m_event == 1)
    m_target->OnApplicationDisconnected(m_app);
}
