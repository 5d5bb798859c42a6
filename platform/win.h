// The one place where the module gets its Windows names: the platform's own headers in the
// real DLL, our stand-in declarations in the native build.
#pragma once

#ifdef _WIN32
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
// windows.h must come first: sspi.h builds on its types.
// clang-format off
#include <windows.h>
#include <sspi.h>
// clang-format on
#include <stddef.h>

#ifndef _WIN64
// The module reads and fills these records and calls these entry points across the SSPI
// boundary: if a header ever disagreed with the 32-bit layout, the build stops here.
static_assert(sizeof(void*) == 4, "the module is a 32-bit DLL");
static_assert(sizeof(ULONG) == 4 && sizeof(LONG) == 4 && sizeof(SECURITY_STATUS) == 4,
              "counts and statuses are 32 bits");

static_assert(sizeof(SecHandle) == 8 && offsetof(SecHandle, dwUpper) == 4,
              "a handle is two 32-bit words");
static_assert(sizeof(CredHandle) == 8 && sizeof(CtxtHandle) == 8, "credential, context");

static_assert(sizeof(SecBuffer) == 12 && offsetof(SecBuffer, cbBuffer) == 0 &&
                  offsetof(SecBuffer, BufferType) == 4 && offsetof(SecBuffer, pvBuffer) == 8,
              "SecBuffer: cbBuffer, BufferType, pvBuffer");
static_assert(sizeof(SecBufferDesc) == 12 && offsetof(SecBufferDesc, ulVersion) == 0 &&
                  offsetof(SecBufferDesc, cBuffers) == 4 && offsetof(SecBufferDesc, pBuffers) == 8,
              "SecBufferDesc: ulVersion, cBuffers, pBuffers");

static_assert(sizeof(SEC_WINNT_AUTH_IDENTITY_A) == 28 &&
                  offsetof(SEC_WINNT_AUTH_IDENTITY_A, User) == 0 &&
                  offsetof(SEC_WINNT_AUTH_IDENTITY_A, UserLength) == 4 &&
                  offsetof(SEC_WINNT_AUTH_IDENTITY_A, Domain) == 8 &&
                  offsetof(SEC_WINNT_AUTH_IDENTITY_A, DomainLength) == 12 &&
                  offsetof(SEC_WINNT_AUTH_IDENTITY_A, Password) == 16 &&
                  offsetof(SEC_WINNT_AUTH_IDENTITY_A, PasswordLength) == 20 &&
                  offsetof(SEC_WINNT_AUTH_IDENTITY_A, Flags) == 24,
              "identity: User, Domain, Password with their lengths, then Flags");
static_assert(SEC_WINNT_AUTH_IDENTITY_ANSI == 1, "8-bit identity texts");

static_assert(offsetof(SecPkgInfoA, cbMaxToken) == 8, "SecPkgInfoA.cbMaxToken");
static_assert(sizeof(OSVERSIONINFOA) == 148, "the version query's record");

static_assert(offsetof(SecurityFunctionTableA, EnumerateSecurityPackagesA) == 4 &&
                  offsetof(SecurityFunctionTableA, AcquireCredentialsHandleA) == 12 &&
                  offsetof(SecurityFunctionTableA, FreeCredentialsHandle) == 16 &&
                  offsetof(SecurityFunctionTableA, InitializeSecurityContextA) == 24 &&
                  offsetof(SecurityFunctionTableA, CompleteAuthToken) == 32 &&
                  offsetof(SecurityFunctionTableA, DeleteSecurityContext) == 36 &&
                  offsetof(SecurityFunctionTableA, FreeContextBuffer) == 64 &&
                  offsetof(SecurityFunctionTableA, QuerySecurityPackageInfoA) == 68,
              "the dispatch table's entries where the platform puts them");

// The entry points are __stdcall (SEC_ENTRY) with these parameter lists.
static_assert(__is_same(ACQUIRE_CREDENTIALS_HANDLE_FN_A,
                        SECURITY_STATUS(__stdcall*)(SEC_CHAR*, SEC_CHAR*, ULONG, PVOID, PVOID,
                                                    SEC_GET_KEY_FN, PVOID, PCredHandle,
                                                    PTimeStamp)),
              "AcquireCredentialsHandleA");
static_assert(__is_same(INITIALIZE_SECURITY_CONTEXT_FN_A,
                        SECURITY_STATUS(__stdcall*)(PCredHandle, PCtxtHandle, SEC_CHAR*, ULONG,
                                                    ULONG, ULONG, PSecBufferDesc, ULONG,
                                                    PCtxtHandle, PSecBufferDesc, PULONG,
                                                    PTimeStamp)),
              "InitializeSecurityContextA");
static_assert(__is_same(COMPLETE_AUTH_TOKEN_FN,
                        SECURITY_STATUS(__stdcall*)(PCtxtHandle, PSecBufferDesc)),
              "CompleteAuthToken");
static_assert(__is_same(QUERY_SECURITY_PACKAGE_INFO_FN_A,
                        SECURITY_STATUS(__stdcall*)(SEC_CHAR*, PSecPkgInfoA*)),
              "QuerySecurityPackageInfoA");
static_assert(__is_same(FREE_CREDENTIALS_HANDLE_FN, SECURITY_STATUS(__stdcall*)(PCredHandle)),
              "FreeCredentialsHandle");
static_assert(__is_same(DELETE_SECURITY_CONTEXT_FN, SECURITY_STATUS(__stdcall*)(PCtxtHandle)),
              "DeleteSecurityContext");
static_assert(__is_same(FREE_CONTEXT_BUFFER_FN, SECURITY_STATUS(__stdcall*)(PVOID)),
              "FreeContextBuffer");
static_assert(__is_same(ENUMERATE_SECURITY_PACKAGES_FN_A,
                        SECURITY_STATUS(__stdcall*)(PULONG, PSecPkgInfoA*)),
              "EnumerateSecurityPackagesA");
#endif
#else
#include "platform/standin/kernel.h"
#include "platform/standin/sspi.h"
#endif

// GetProcAddress hands back a generic function pointer; going through void(*)(void), the
// type that matches every other, converts it without -Wcast-function-type noise.
template <typename Function>
inline Function procAs(FARPROC proc) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(proc));
}
