#include <cstring>
#include <new>

#include "platform/trace.h"
#include "synchro/ZarnSynchroWnd.h"

ZarnSynchroMessageCallback::ZarnSynchroMessageCallback(ZarnMessageCallback* target)
    : m_target(target), m_argc(0), m_argv(nullptr) {}

ZarnSynchroMessageCallback::ZarnSynchroMessageCallback(ZarnMessageCallback* target,
                                                       ZarnApplication* app, int argc,
                                                       const char** argv)
    : ZarnSynchroCallback(app), m_target(target), m_argc(0), m_argv(nullptr) {
  if (argc <= 0 || !argv) return;
  // One block: the pointer array, then the texts, so a call costs one
  // allocation for its arguments whatever their number.
  std::size_t size = sizeof(char*) * static_cast<std::size_t>(argc);
  for (int i = 0; i < argc; ++i)
    if (argv[i]) size += std::strlen(argv[i]) + 1;
  char* block = static_cast<char*>(::operator new(size));
  char** array = reinterpret_cast<char**>(block);
  char* text = block + sizeof(char*) * static_cast<std::size_t>(argc);
  for (int i = 0; i < argc; ++i) {
    if (!argv[i]) {
      array[i] = nullptr;
      continue;
    }
    std::size_t n = std::strlen(argv[i]) + 1;
    std::memcpy(text, argv[i], n);
    array[i] = text;
    text += n;
  }
  m_argv = array;
  m_argc = argc;
}

ZarnSynchroMessageCallback::~ZarnSynchroMessageCallback() { ReleaseArguments(); }

void ZarnSynchroMessageCallback::ReleaseArguments() {
  ::operator delete(static_cast<void*>(m_argv));
  m_argv = nullptr;
  m_argc = 0;
}

void ZarnSynchroMessageCallback::OnMessage(ZarnApplication* app, int argc, const char** argv) {
  ZarnSynchroWnd* synchro = ZarnSynchroWnd::Instance();
  if (!synchro) {
    ZarnTrace("Warning: no Zarn Synchro notify window, message callback dropped!\n");
    return;
  }
  synchro->PostCallback(new ZarnSynchroMessageCallback(m_target, app, argc, argv));
}

void ZarnSynchroMessageCallback::Deliver() {
  m_target->OnMessage(m_app, m_argc, const_cast<const char**>(m_argv));
  ReleaseArguments();
}
