#pragma once
// The one check for names that come from outside the program: entries of
// the auto-delete list, names handed over with data, and later the names
// users type for takes, effect chains and copies. A name stays inside the
// folder it is meant for: it is not empty and holds no '/', no '\\', no '"',
// no ".." and no control character (below 0x20, and DEL).

#include <cstddef>
#include <string>

bool TonmeshName_IsSafe(const char* name, size_t length);
bool TonmeshName_IsSafe(const std::string& name);

// An auto-delete entry: one leading separator ('/' or '\\') is allowed (the
// list's entries are written with one, as they are appended to the storage
// root); the rest is "corvastrelle", "tonmesh" and at least one more
// component, separated by either separator, each a safe name: the list
// reaches only the program's own tree. The entry as a path relative to the
// storage root with '/' separators, or the empty text when it is refused.
std::string TonmeshName_AutoDeleteEntry(const char* entry, size_t length);

// The name of a file's path without its folder and extension ("echo" for
// "corvastrelle/tonmesh/fx/echo.fxm"): what a chosen file is called.
std::string TonmeshName_FileStem(const std::string& path);
