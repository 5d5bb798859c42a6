#include "host/module_loader.h"

#ifdef _WIN32
#include <windows.h>

void* loadModule(const std::string& path, std::string* error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        *error = "LoadLibraryA failed with error " + std::to_string(GetLastError());
    }
    return reinterpret_cast<void*>(module);
}

void* findExport(void* module, const char* name) {
    FARPROC proc = GetProcAddress(static_cast<HMODULE>(module), name);
    return reinterpret_cast<void*>(reinterpret_cast<void (*)(void)>(proc));
}

void unloadModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

#else
#include <dlfcn.h>

void* loadModule(const std::string& path, std::string* error) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        *error = dlerror();
    }
    return module;
}

void* findExport(void* module, const char* name) { return dlsym(module, name); }

void unloadModule(void* module) { dlclose(module); }
#endif
