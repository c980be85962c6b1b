// Compiled into every GoogleTest program of a Windows build made with a GNU
// toolchain: the program does not exit while one of its threads is still
// starting.
//
// GoogleTest on Windows starts a thread of its own for each thread that uses
// its per-thread state, the main thread among them, right at start-up. A test
// that skips or fails at once reaches exit() a few milliseconds later, and
// exit() ends every other thread of the process. On a loaded machine the
// GoogleTest thread may not have finished starting by then, and wine's 32-bit
// loader crashes the whole process (SIGSEGV, after the test has reported)
// when it ends a thread in the middle of its start-up. So before exit ends
// them, this waits until every thread of the process has started; a thread
// has started once the loader has run the program's thread-attach callback
// in it, which it does after setting the thread up and before the thread's
// own code.

#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

// The ids of the threads that have started. Test programs start a handful;
// past the capacity the wait below gives up rather than guess.
constexpr int capacity = 4096;
std::atomic<DWORD> started_ids[capacity];
std::atomic<int> started_count{0};

void NTAPI on_thread_start(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_PROCESS_ATTACH && reason != DLL_THREAD_ATTACH) return;
    const int slot = started_count.fetch_add(1);
    if (slot < capacity) started_ids[slot].store(GetCurrentThreadId());
}

bool has_started(DWORD id) {
    const int n = std::min(started_count.load(), capacity);
    for (int i = 0; i < n; ++i) {
        if (started_ids[i].load() == id) return true;
    }
    return false;
}

// Whether a thread of this process has not run its thread-attach callback
// yet. False too when that cannot be told, so that exit is never held up by
// a question without an answer.
bool a_thread_is_starting() {
    if (started_count.load() > capacity) return false;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    bool starting = false;
    for (BOOL more = Thread32First(snapshot, &entry); more && !starting;
         more = Thread32Next(snapshot, &entry)) {
        starting = entry.th32OwnerProcessID == self && !has_started(entry.th32ThreadID);
    }
    CloseHandle(snapshot);
    return starting;
}

// Destroyed by exit(), among the program's static objects, before exit ends
// the other threads.
struct WaitForStartingThreads {
    WaitForStartingThreads() = default;
    WaitForStartingThreads(const WaitForStartingThreads&) = delete;
    WaitForStartingThreads& operator=(const WaitForStartingThreads&) = delete;
    ~WaitForStartingThreads() {
        // A thread that has been created starts within milliseconds even on a
        // loaded machine; a minute means it never will, and exit goes ahead.
        for (int waited_ms = 0; a_thread_is_starting(); ++waited_ms) {
            if (waited_ms == 60000) {
                std::fputs("a thread of this test program did not start within a minute\n", stderr);
                return;
            }
            Sleep(1);
        }
    }
} wait_for_starting_threads;

}  // namespace

// The loader calls the callbacks listed between the C runtime's .CRT$XLA and
// .CRT$XLZ markers for the process's first thread and for every new thread.
extern "C" __attribute__((section(".CRT$XLF"), used))
const PIMAGE_TLS_CALLBACK invctl_on_thread_start = on_thread_start;
