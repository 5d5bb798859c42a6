// Loading a module and finding an export, the way the platform does it.
#pragma once

#include <string>

void* loadModule(const std::string& path, std::string* error);
void* findExport(void* module, const char* name);
void unloadModule(void* module);
