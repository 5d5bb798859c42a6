#include "host/module_loader.h"

#ifdef _WIN32
#include <windows.h>

namespace {

struct LoadErrorWords {
    DWORD code;
    const char* words;
};

// The reasons people meet when a DLL does not load, in the words of its own situation rather
// than the system's generic text.
const LoadErrorWords kLoadErrors[] = {
    {ERROR_FILE_NOT_FOUND, "the file was not found"},
    {ERROR_PATH_NOT_FOUND, "the folder was not found"},
    {ERROR_ACCESS_DENIED, "access to the file was denied"},
    {ERROR_BAD_EXE_FORMAT, "the file is not a DLL for this 32-bit program"},
    {ERROR_MOD_NOT_FOUND, "the file was not found, or a DLL that it needs"},
    {ERROR_DLL_INIT_FAILED, "the DLL failed to start (its DllMain refused)"},
    {ERROR_PROC_NOT_FOUND, "a function that the DLL needs was not found in another DLL"},
};

// The system's message for code, on one line, without its closing full stop; empty when the
// system has none.
std::string systemMessage(DWORD code) {
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    std::string message(text, length < sizeof text ? length : 0);
    for (char& c : message) {
        c = c == '\r' || c == '\n' ? ' ' : c;
    }
    size_t last = message.find_last_not_of(" .");
    return last == std::string::npos ? "" : message.substr(0, last + 1);
}

// "the file was not found (error 2)": the reason first, the number kept for a search.
std::string loadErrorText(DWORD code) {
    std::string words;
    for (const LoadErrorWords& known : kLoadErrors) {
        words = known.code == code ? known.words : words;
    }
    words = words.empty() ? systemMessage(code) : words;
    std::string number = "error " + std::to_string(code);
    return words.empty() ? number : words + " (" + number + ")";
}

}  // namespace

void* loadModule(const std::string& path, std::string* error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        *error = loadErrorText(GetLastError());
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
