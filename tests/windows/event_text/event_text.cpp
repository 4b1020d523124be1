// Shows an event's description the way Event Viewer finds it: the source's
// EventMessageFile from the registry, that file loaded as data, the event's
// message formatted with the insertion strings. Without a message it prints
// Event Viewer's "cannot be found" preamble and exits 1.
// usage: event_text SOURCE EVENT-ID [STRING...]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int NotFound(const char* source, unsigned long id, const char* why) {
    std::printf("The description for Event ID %lu from source %s cannot be found (%s)\n", id, source, why);
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: event_text SOURCE EVENT-ID [STRING...]\n");
        return 2;
    }
    const char* source = argv[1];
    const unsigned long id = std::strtoul(argv[2], nullptr, 0);
    const std::string keyName = std::string("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") + source;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return NotFound(source, id, "no such source");
    char file[MAX_PATH] = {};
    DWORD type = 0;
    DWORD size = sizeof file - 1;
    const LONG rc = ::RegQueryValueExA(key, "EventMessageFile", nullptr, &type, reinterpret_cast<BYTE*>(file), &size);
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_EXPAND_SZ && type != REG_SZ))
        return NotFound(source, id, "no EventMessageFile");
    char expanded[MAX_PATH] = {};
    if (::ExpandEnvironmentStringsA(file, expanded, sizeof expanded) == 0) return NotFound(source, id, "bad path");
    HMODULE module = ::LoadLibraryExA(expanded, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return NotFound(source, id, "message file not loadable");
    std::vector<DWORD_PTR> strings;
    for (int i = 3; i < argc; ++i) strings.push_back(reinterpret_cast<DWORD_PTR>(argv[i]));
    char* text = nullptr;
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                         FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                     module, id, 0, reinterpret_cast<char*>(&text), 0,
                                     reinterpret_cast<va_list*>(strings.empty() ? nullptr : strings.data()));
    if (n == 0) {
        ::FreeLibrary(module);
        return NotFound(source, id, "no such message in the file");
    }
    std::fwrite(text, 1, n, stdout);
    ::LocalFree(text);
    ::FreeLibrary(module);
    return 0;
}
