#include "context/security_table.h"

#include "engine/security_values.h"

namespace {

// A context acquires, steps, and gives up its handles; completing a token is optional.
bool providesContextOperations(const SecurityFunctionTableA* table) {
    return table != nullptr && table->AcquireCredentialsHandleA != nullptr &&
           table->InitializeSecurityContextA != nullptr &&
           table->DeleteSecurityContext != nullptr && table->FreeCredentialsHandle != nullptr;
}

SecurityFunctionTableA* tableOf(HMODULE library) {
    INIT_SECURITY_INTERFACE_A initSecurityInterface =
        procAs<INIT_SECURITY_INTERFACE_A>(GetProcAddress(library, "InitSecurityInterfaceA"));
    if (initSecurityInterface == nullptr) {
        return nullptr;
    }
    SecurityFunctionTableA* table = initSecurityInterface();
    return providesContextOperations(table) ? table : nullptr;
}

}  // namespace

SecurityFunctionTableA* bindSecurityTable(HMODULE* library) {
    const char* name = securityLibraryName();
    if (name == nullptr) {
        return nullptr;
    }
    HMODULE loaded = LoadLibraryA(name);
    if (loaded == nullptr) {
        return nullptr;
    }
    SecurityFunctionTableA* table = tableOf(loaded);
    if (table == nullptr) {
        // Nothing more can be done about a library that will not unload.
        FreeLibrary(loaded);
        return nullptr;
    }
    *library = loaded;
    return table;
}
