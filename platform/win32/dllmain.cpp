#include <windows.h>

// Loading and unloading run none of the module's own code: the entry routine only says yes.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
