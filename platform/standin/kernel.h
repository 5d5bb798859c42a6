// Stand-in for the Windows kernel services that the module calls, for the native build.
// Names and values are the platform's; the behaviour is programmable through state.h.
#pragma once

#include <stdint.h>

typedef int BOOL;
// Fixed at 32 bits, because unsigned long is 64 bits wide on 64-bit Linux.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
// As wide as a pointer, so it grows with the build.
typedef uintptr_t ULONG_PTR;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef unsigned short USHORT;
typedef void* PVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef DWORD* LPDWORD;

struct StandinModule;
typedef StandinModule* HMODULE;
typedef HMODULE HINSTANCE;
// A generic pointer; convert it to the entry's real type before calling.
typedef intptr_t (*FARPROC)(void);

#define WINAPI
#define TRUE 1
#define FALSE 0

#define ERROR_SUCCESS 0u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_BUFFER_OVERFLOW 111u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_LOGON_FAILURE 1326u

// Leaves out the NUL, so a buffer needs 16 bytes.
#define MAX_COMPUTERNAME_LENGTH 15

#define VER_PLATFORM_WIN32s 0u
#define VER_PLATFORM_WIN32_WINDOWS 1u
#define VER_PLATFORM_WIN32_NT 2u

struct OSVERSIONINFOA {
    // Set by the caller to the record's size, 148 bytes: five DWORDs and 128 characters.
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
typedef OSVERSIONINFOA* LPOSVERSIONINFOA;

DWORD GetLastError(void);
void SetLastError(DWORD error);
int lstrlenA(LPCSTR text);
BOOL GetVersionExA(LPOSVERSIONINFOA info);
// On entry size holds the buffer's capacity; on success it holds the length without the NUL.
BOOL GetComputerNameA(LPSTR buffer, LPDWORD size);
HMODULE LoadLibraryA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
