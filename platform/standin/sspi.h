// Stand-in for the platform's SSPI declarations, for the native build: the records, values
// and entry-point types that the module uses, laid out as the platform lays them out.
#pragma once

#include "platform/standin/kernel.h"

#define SEC_ENTRY

// Signed, so the SEC_E_ failures, which have the top bit set, are negative, while SEC_E_OK and the
// SEC_I_ codes are zero or positive.
typedef LONG SECURITY_STATUS;
typedef CHAR SEC_CHAR;

// Opaque to the caller. Each half is pointer-wide: 8 bytes in total in a 32-bit build, 16 in a
// 64-bit one.
struct SecHandle {
    ULONG_PTR dwLower;
    ULONG_PTR dwUpper;
};
typedef SecHandle* PSecHandle;
// CredHandle and CtxtHandle are the same type, so the compiler does not notice one passed for the
// other.
typedef SecHandle CredHandle;
typedef PSecHandle PCredHandle;
typedef SecHandle CtxtHandle;
typedef PSecHandle PCtxtHandle;

// One 64-bit time split into two halves; the high half carries the sign.
struct TimeStamp {
    DWORD LowPart;
    LONG HighPart;
};
typedef TimeStamp* PTimeStamp;

struct SecBuffer {
    // For an output token this is the capacity on entry and the number of bytes written on return.
    ULONG cbBuffer;
    ULONG BufferType;
    void* pvBuffer;
};
typedef SecBuffer* PSecBuffer;

struct SecBufferDesc {
    ULONG ulVersion;
    // Number of SecBuffer records that pBuffers points to.
    ULONG cBuffers;
    PSecBuffer pBuffers;
};
typedef SecBufferDesc* PSecBufferDesc;

struct SEC_WINNT_AUTH_IDENTITY_A {
    unsigned char* User;
    // The lengths count characters without the terminating NUL.
    ULONG UserLength;
    unsigned char* Domain;
    ULONG DomainLength;
    unsigned char* Password;
    ULONG PasswordLength;
    // Tells whether the texts are 8-bit or wide; SEC_WINNT_AUTH_IDENTITY_ANSI selects 8-bit.
    ULONG Flags;
};

struct SecPkgInfoA {
    ULONG fCapabilities;
    USHORT wVersion;
    USHORT wRPCID;
    // The largest token the package produces, in bytes, which is what an output buffer must be
    // able to hold.
    ULONG cbMaxToken;
    SEC_CHAR* Name;
    SEC_CHAR* Comment;
};
typedef SecPkgInfoA* PSecPkgInfoA;

#define SEC_E_OK ((SECURITY_STATUS)0x00000000)
// The three SEC_I_ codes are not failures: they say that another round with the peer, a
// CompleteAuthToken call, or both must follow.
#define SEC_I_CONTINUE_NEEDED ((SECURITY_STATUS)0x00090312)
#define SEC_I_COMPLETE_NEEDED ((SECURITY_STATUS)0x00090313)
#define SEC_I_COMPLETE_AND_CONTINUE ((SECURITY_STATUS)0x00090314)
#define SEC_E_INSUFFICIENT_MEMORY ((SECURITY_STATUS)0x80090300)
#define SEC_E_INVALID_HANDLE ((SECURITY_STATUS)0x80090301)
#define SEC_E_UNSUPPORTED_FUNCTION ((SECURITY_STATUS)0x80090302)
#define SEC_E_INTERNAL_ERROR ((SECURITY_STATUS)0x80090304)
#define SEC_E_SECPKG_NOT_FOUND ((SECURITY_STATUS)0x80090305)
#define SEC_E_INVALID_TOKEN ((SECURITY_STATUS)0x80090308)
#define SEC_E_LOGON_DENIED ((SECURITY_STATUS)0x8009030C)
#define SEC_E_NO_CREDENTIALS ((SECURITY_STATUS)0x8009030E)
#define SEC_E_BUFFER_TOO_SMALL ((SECURITY_STATUS)0x80090321)
#define SEC_E_INVALID_PARAMETER ((SECURITY_STATUS)0x8009035D)

#define SECPKG_CRED_INBOUND 1u
#define SECPKG_CRED_OUTBOUND 2u
#define SECURITY_NATIVE_DREP 0x10u
#define SECBUFFER_VERSION 0u
// Zero, so a zeroed SecBuffer counts as empty.
#define SECBUFFER_EMPTY 0u
#define SECBUFFER_TOKEN 2u
#define SEC_WINNT_AUTH_IDENTITY_ANSI 1u

typedef void(SEC_ENTRY* SEC_GET_KEY_FN)(void* arg, void* principal, ULONG keyVersion, void** key,
                                        SECURITY_STATUS* status);

// The package array is allocated by the library and goes back through FreeContextBuffer.
typedef SECURITY_STATUS(SEC_ENTRY* ENUMERATE_SECURITY_PACKAGES_FN_A)(ULONG* packageCount,
                                                                     PSecPkgInfoA* packages);
// A null authData means the credentials of the current logon. A handle obtained here is released
// with FreeCredentialsHandle.
typedef SECURITY_STATUS(SEC_ENTRY* ACQUIRE_CREDENTIALS_HANDLE_FN_A)(
    SEC_CHAR* principal, SEC_CHAR* package, ULONG credentialUse, void* logonId, void* authData,
    SEC_GET_KEY_FN getKeyFn, void* getKeyArgument, PCredHandle credential, PTimeStamp expiry);
typedef SECURITY_STATUS(SEC_ENTRY* FREE_CREDENTIALS_HANDLE_FN)(PCredHandle credential);
// Called once per round: the first call passes a null context and receives the handle in
// newContext, and later calls pass that handle back along with the peer's token as input.
typedef SECURITY_STATUS(SEC_ENTRY* INITIALIZE_SECURITY_CONTEXT_FN_A)(
    PCredHandle credential, PCtxtHandle context, SEC_CHAR* targetName, ULONG contextReq,
    ULONG reserved1, ULONG targetDataRep, PSecBufferDesc input, ULONG reserved2,
    PCtxtHandle newContext, PSecBufferDesc output, ULONG* contextAttributes, PTimeStamp expiry);
// Needed after the two SEC_I_COMPLETE_ codes, before the output token is sent.
typedef SECURITY_STATUS(SEC_ENTRY* COMPLETE_AUTH_TOKEN_FN)(PCtxtHandle context,
                                                           PSecBufferDesc token);
typedef SECURITY_STATUS(SEC_ENTRY* DELETE_SECURITY_CONTEXT_FN)(PCtxtHandle context);
typedef SECURITY_STATUS(SEC_ENTRY* FREE_CONTEXT_BUFFER_FN)(void* buffer);
typedef SECURITY_STATUS(SEC_ENTRY* QUERY_SECURITY_PACKAGE_INFO_FN_A)(SEC_CHAR* packageName,
                                                                     PSecPkgInfoA* info);

// The dispatch table of the security library, in the platform's order. Only the entries that
// the module calls carry their types; the others are placeholders of the same width.
struct SecurityFunctionTableA {
    // In a 64-bit build 4 bytes of padding follow, so the first entry sits at offset 8 rather than
    // 4.
    ULONG dwVersion;
    ENUMERATE_SECURITY_PACKAGES_FN_A EnumerateSecurityPackagesA;
    // Keeps its slot although untyped: dropping or moving one placeholder would shift every later
    // entry, and calls would land in the wrong function.
    void* QueryCredentialsAttributesA;
    ACQUIRE_CREDENTIALS_HANDLE_FN_A AcquireCredentialsHandleA;
    FREE_CREDENTIALS_HANDLE_FN FreeCredentialsHandle;
    void* Reserved2;
    INITIALIZE_SECURITY_CONTEXT_FN_A InitializeSecurityContextA;
    void* AcceptSecurityContext;
    COMPLETE_AUTH_TOKEN_FN CompleteAuthToken;
    DELETE_SECURITY_CONTEXT_FN DeleteSecurityContext;
    void* ApplyControlToken;
    void* QueryContextAttributesA;
    void* ImpersonateSecurityContext;
    void* RevertSecurityContext;
    void* MakeSignature;
    void* VerifySignature;
    // Slot 16 counting dwVersion as 0: offset 64 with 4-byte pointers, 128 with 8-byte ones.
    FREE_CONTEXT_BUFFER_FN FreeContextBuffer;
    QUERY_SECURITY_PACKAGE_INFO_FN_A QuerySecurityPackageInfoA;
    void* Reserved3;
    void* Reserved4;
    void* ExportSecurityContext;
    void* ImportSecurityContextA;
    void* AddCredentialsA;
    void* Reserved8;
    void* QuerySecurityContextToken;
    void* EncryptMessage;
    void* DecryptMessage;
    void* SetContextAttributesA;
};
typedef SecurityFunctionTableA* PSecurityFunctionTableA;

// The returned table belongs to the security library; the caller does not free it.
typedef PSecurityFunctionTableA(SEC_ENTRY* INIT_SECURITY_INTERFACE_A)(void);
