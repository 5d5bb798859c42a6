#include "zepcheck/net/windows/abandonable_worker.h"

WorkerEnd runWithin(LPTHREAD_START_ROUTINE work, void* record, unsigned waitMilliseconds) {
    HANDLE thread = CreateThread(nullptr, 0, work, record, 0, nullptr);
    if (thread == nullptr) {
        return WorkerEnd::NotStarted;
    }
    bool finished = WaitForSingleObject(thread, waitMilliseconds) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return finished ? WorkerEnd::Finished : WorkerEnd::Abandoned;
}
