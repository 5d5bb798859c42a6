// Work that has no timeout of its own (a name lookup, a revocation fetch) and must not hold
// zepcheck past its deadline: it runs on a thread that the caller waits for no longer than it
// may, and then abandons. The work's record has two holders, the caller and the thread; a
// thread left running owns its copies of what it reads, and whichever of the two lets go last
// frees the record. Windows only.
#pragma once

#include <windows.h>

enum class WorkerEnd {
    Finished,    // the work returned within the wait: its results may be read
    Abandoned,   // it is still running and lets go of its record itself when it ends
    NotStarted,  // no thread could be made: the caller holds the thread's share too
};

// Starts work(record) on a thread of its own and waits for it at most waitMilliseconds.
WorkerEnd runWithin(LPTHREAD_START_ROUTINE work, void* record, unsigned waitMilliseconds);

// Lets go of one of a record's two holders; true for the last one, who frees it.
inline bool lastToLetGo(LONG* holders) { return InterlockedDecrement(holders) == 0; }
