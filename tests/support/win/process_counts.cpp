#include "support/process_counts.h"

#include <windows.h>
// After windows.h, which they need.
#include <tlhelp32.h>
#include <winternl.h>

#include <vector>

namespace zarn_test {

namespace {

const NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

bool UnderWine() {
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// WineHandleTableSize: the entries of this process's handle table, which
// Wine reports as the process's HandleCount in the system's process list
// (Windows reports the handles in use there); -1 when it cannot be read.
int WineHandleTableSize() {
  std::vector<char> buffer(1 << 16);
  NTSTATUS status;
  ULONG needed = 0;
  while ((status = NtQuerySystemInformation(SystemProcessInformation, buffer.data(),
                                            static_cast<ULONG>(buffer.size()), &needed)) ==
         kInfoLengthMismatch)
    buffer.resize(buffer.size() * 2);
  if (status < 0) return -1;
  const DWORD self = GetCurrentProcessId();
  for (std::size_t at = 0;;) {
    const auto* p = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer.data() + at);
    if (reinterpret_cast<ULONG_PTR>(p->UniqueProcessId) == self)
      return static_cast<int>(p->HandleCount);
    if (p->NextEntryOffset == 0) return -1;
    at += p->NextEntryOffset;
  }
}

}  // namespace

// The thread's handle, the semaphore or wake-up it waits on, and the
// handles winpthread keeps per thread: about 5 under Wine.
const int kDescriptorsPerThread = 5;

int OpenDescriptors() {
  if (!UnderWine()) {
    DWORD n = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &n) ? static_cast<int>(n) : -1;
  }
  // Wine answers GetProcessHandleCount with 0. Its list of every handle of
  // every process (SystemHandleInformation) is no way out: Wine 8's server
  // walks past the end of the table of a process that holds no handle yet,
  // one just starting, and crashes, which stalls every program it serves.
  // So each handle value the table can hold is tried on its own.
  const int size = WineHandleTableSize();
  if (size < 0) return -1;
  int n = 0;
  DWORD flags;
  for (int index = 0; index < size; ++index)
    if (GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(index + 1) * 4),
                             &flags))
      ++n;
  return n;
}

int Threads() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  int n = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == self) ++n;
  CloseHandle(snapshot);
  return n;
}

}  // namespace zarn_test
