#pragma once
// The desktop's programs for a kind of document or address, as its desktop
// entries (*.desktop files) declare them: which programs handle a MIME type
// or a URL scheme ("x-scheme-handler/mailto"), the user's chosen default
// first, and how a program is started on a URL.
//
// The places are those every Linux desktop uses: the applications folders
// below $XDG_DATA_HOME (~/.local/share) and $XDG_DATA_DIRS
// (/usr/local/share:/usr/share), their mimeinfo.cache, and the mimeapps.list
// files in $XDG_CONFIG_HOME (~/.config), $XDG_CONFIG_DIRS (/etc/xdg) and the
// applications folders. A program is started from its Exec line expanded
// into an argument vector (the field codes %u %U %f %F %i %c %k %%); no text
// ever passes through a shell.

#include <string>
#include <vector>

struct PfDesktopEntry {
  std::string id;    // "org.example.Mail.desktop": its path below applications/, '/' as '-'
  std::string path;  // the file that declares it
  std::string name;  // Name=
  std::string exec;  // Exec=, its string escapes undone
  std::string icon;  // Icon=
};

// The entries that handle mimeType: the defaults of the mimeapps.list files
// (the user's first), then the added associations, then every other entry
// that declares the type (in its MimeType= line or the folders'
// mimeinfo.cache), in the order of their ids. Only applications that can
// be started on an address are listed: Type=Application, not Hidden, an
// Exec line that takes a URL or file (%u %U %f %F) and whose TryExec, when
// given, is a program there.
std::vector<PfDesktopEntry> PfDesktop_HandlersOf(const std::string& mimeType);

// The argument vector that starts entry on the URLs: false when its Exec
// line is empty or its quoting broken.
bool PfDesktop_ExpandExec(const PfDesktopEntry& entry, const std::vector<std::string>& urls,
                          std::vector<std::string>* argv);

// One value of a desktop entry, read as the desktop entry format reads strings: "\s" "\n" "\t"
// "\r" "\\" undone.
std::string PfDesktop_UnescapeValue(const std::string& raw);
