/*
 * Finds the installed applications that open a MIME type and turns an entry's Exec line into an
 * argument list. PfDesktop_HandlersOf indexes the .desktop files of the data folders by id, reads
 * the association lists and caches, then loads each entry through the key file parser.
 * PfDesktop_ExpandExec serves it as a check that an Exec line can be split. Precedence rests on
 * order throughout: folders and lists go from most to least important, and the first declaration
 * of an id or key is kept. Nothing is cached between calls.
 */
#include "platform/pf_desktop_entry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "platform/pf_shell.h"

namespace {

// A desktop file or list larger than this is no desktop file.
constexpr off_t kMaxFileBytes = 256 * 1024;
// Applications folders hold vendor subfolders a level or two deep.
constexpr int kMaxDepth = 4;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Absolute folders of a ':' list; relative entries are ignored, as the
// base-directory rules say.
std::vector<std::string> SplitFolders(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  // The <= lets an empty list or a trailing ':' give one more empty piece, which the test for '/'
  // drops. "/a/:rel::/b" gives "/a" and "/b".
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string f = list.substr(start, end - start);
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    if (!f.empty() && f[0] == '/') out.push_back(f);
    start = end + 1;
  }
  return out;
}

std::string HomeOr(const char* variable, const char* underHome) {
  const std::string v = Env(variable);
  // A relative value is treated as unset. Without HOME as well the result is empty, and XdgFolders
  // then leaves the user's folder out.
  if (!v.empty() && v[0] == '/') return v;
  const std::string home = Env("HOME");
  return home.empty() ? std::string() : home + underHome;
}

// The user's folder (homeVariable, else ~ + underHome), then the system's
// (dirsVariable, else fallback), most important first.
std::vector<std::string> XdgFolders(const char* homeVariable, const char* underHome,
                                    const char* dirsVariable, const char* fallback) {
  std::vector<std::string> out;
  const std::string home = HomeOr(homeVariable, underHome);
  if (!home.empty()) out.push_back(home);
  std::string dirs = Env(dirsVariable);
  if (dirs.empty()) dirs = fallback;
  for (const std::string& d : SplitFolders(dirs)) out.push_back(d);
  return out;
}

std::vector<std::string> DataFolders() {
  return XdgFolders("XDG_DATA_HOME", "/.local/share", "XDG_DATA_DIRS", "/usr/local/share:/usr/share");
}

std::vector<std::string> ConfigFolders() {
  return XdgFolders("XDG_CONFIG_HOME", "/.config", "XDG_CONFIG_DIRS", "/etc/xdg");
}

// A regular file's text; nothing for anything else (a FIFO is never opened
// to wait on).
bool ReadSmallFile(const std::string& path, std::string* out) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes)
    return false;
  // O_NONBLOCK keeps the open from waiting should the path have become a FIFO since the stat.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // The size is checked again because the file can grow after the stat. The text then ends at
    // the last whole read, and the call still succeeds.
    if (n <= 0 || out->size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxFileBytes)) break;
    out->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// group -> key -> value of a key file (desktop entry, mimeapps.list,
// mimeinfo.cache). Localised keys ("Name[de]") are kept under their full
// name; the first of equal keys wins.
using KeyFile = std::map<std::string, std::map<std::string, std::string>>;

KeyFile ParseKeyFile(const std::string& text) {
  KeyFile file;
  std::string group;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // A header without ']' clears the group, so the keys below it are skipped and do not land in
      // the group before.
      group = close == std::string::npos ? std::string() : line.substr(1, close - 1);
      continue;
    }
    const size_t eq = line.find('=');
    if (group.empty() || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    size_t v = eq + 1;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
    // emplace keeps the first value, also when a group's header appears twice in the file. "Name =
    // Foo " gives the key "Name" and the value "Foo " with its trailing blank.
    file[group].emplace(key, line.substr(v));
  }
  return file;
}

std::vector<std::string> SplitList(const std::string& value) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < value.size()) {
    size_t end = value.find(';', start);
    if (end == std::string::npos) end = value.size();
    // Empty items are dropped, so "a.desktop;;b.desktop;" gives two.
    if (end > start) out.push_back(value.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Compares whole items: "text/htm" is not found in "text/html;".
bool HasItem(const std::string& list, const std::string& item) {
  const std::vector<std::string> items = SplitList(list);
  return std::find(items.begin(), items.end(), item) != items.end();
}

std::string Get(const KeyFile& file, const char* group, const std::string& key) {
  const auto g = file.find(group);
  if (g == file.end()) return std::string();
  const auto k = g->second.find(key);
  return k == g->second.end() ? std::string() : k->second;
}

// Every *.desktop below folder, by id; the first folder that declares an id
// wins, so callers list folders most important first.
void IndexFolder(const std::string& root, const std::string& sub, int depth,
                 std::map<std::string, std::string>* byId) {
  // The root is depth 0, so folders up to four levels below it are read. The limit also ends loops
  // of linked folders, since stat follows links.
  if (depth > kMaxDepth) return;
  const std::string folder = sub.empty() ? root : root + "/" + sub;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(dir);
  // Sorting makes the winner independent of readdir's order when two paths share an id:
  // "a/b.desktop" and "a-b.desktop" both become "a-b.desktop", and the folder "a" is visited
  // first.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string path = folder + "/" + n;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) continue;
    const std::string rel = sub.empty() ? n : sub + "/" + n;
    if (S_ISDIR(st.st_mode)) {
      IndexFolder(root, rel, depth + 1, byId);
    } else if (S_ISREG(st.st_mode) && n.size() > 8 &&
               n.compare(n.size() - 8, 8, ".desktop") == 0) {
      std::string id = rel;
      std::replace(id.begin(), id.end(), '/', '-');
      byId->emplace(id, path);
    }
  }
}

bool TakesAddress(const std::string& exec) {
  for (const char* code : {"%u", "%U", "%f", "%F"}) {
    if (exec.find(code) != std::string::npos) return true;
  }
  return false;
}

// The program of a TryExec or Exec: a path that is executable, or a name
// on the PATH.
bool ProgramThere(const std::string& program) {
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
  return PfShell_HasProgram(program.c_str());
}

}  // namespace

// Undoes the first of two escaping layers; PfDesktop_ExpandExec undoes the second. A file's "\\$"
// inside double quotes becomes "\$" here and "$" there. A lone backslash at the end stays.
std::string PfDesktop_UnescapeValue(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      out += raw[i];
      continue;
    }
    const char c = raw[++i];
    switch (c) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default:
        // Not a string escape: kept for the Exec quoting rules.
        out += '\\';
        out += c;
    }
  }
  return out;
}

// Words are split before field codes are filled in, so an address with blanks or quotes stays
// inside one argument. Fails on an unclosed quote, an empty line or an empty program name; argv is
// cleared first in each case.
bool PfDesktop_ExpandExec(const PfDesktopEntry& entry, const std::vector<std::string>& urls,
                          std::vector<std::string>* argv) {
  if (!argv) return false;
  argv->clear();
  // Words first: blanks part them, double quotes keep them whole, and
  // inside quotes a backslash takes the next of " ` $ \ as it is.
  struct Word {
    std::string text;
    // Set when any part of the word was quoted. It keeps an explicit "" as an empty argument and
    // stops a quoted %U from spreading into several.
    bool quoted = false;
  };
  std::vector<Word> words;
  const std::string& e = entry.exec;
  size_t i = 0;
  while (i < e.size()) {
    while (i < e.size() && (e[i] == ' ' || e[i] == '\t' || e[i] == '\n')) ++i;
    if (i >= e.size()) break;
    Word w;
    // Quoted and bare pieces that touch form one word: a"b c"d gives ab cd.
    while (i < e.size() && e[i] != ' ' && e[i] != '\t' && e[i] != '\n') {
      if (e[i] == '"') {
        w.quoted = true;
        ++i;
        bool closed = false;
        while (i < e.size()) {
          if (e[i] == '\\' && i + 1 < e.size()) {
            w.text += e[i + 1];
            i += 2;
          } else if (e[i] == '"') {
            closed = true;
            ++i;
            break;
          } else {
            w.text += e[i++];
          }
        }
        if (!closed) return false;
      } else {
        w.text += e[i++];
      }
    }
    words.push_back(std::move(w));
  }
  if (words.empty()) return false;
  // Word 0 names the program, so the codes that stand for whole arguments are only honoured after
  // it.
  for (size_t n = 0; n < words.size(); ++n) {
    const Word& w = words[n];
    // A field code alone in its word stands for whole arguments.
    if (!w.quoted && n > 0) {
      if (w.text == "%U" || w.text == "%F") {
        // With two addresses "app %U" gives three arguments, while "app %u" gives two, the second
        // address being left out.
        for (const std::string& u : urls) argv->push_back(u);
        continue;
      }
      if (w.text == "%u" || w.text == "%f") {
        if (!urls.empty()) argv->push_back(urls[0]);
        continue;
      }
      if (w.text == "%i") {
        if (!entry.icon.empty()) {
          argv->push_back("--icon");
          argv->push_back(entry.icon);
        }
        continue;
      }
    }
    std::string out;
    // Codes inside a longer word are filled in place: "--open=%u" takes the first address, "100%%"
    // becomes "100%". Inserted text is not scanned again, so a '%' within an address survives.
    for (size_t k = 0; k < w.text.size(); ++k) {
      if (w.text[k] != '%' || k + 1 >= w.text.size()) {
        out += w.text[k];
        continue;
      }
      const char code = w.text[++k];
      switch (code) {
        case '%': out += '%'; break;
        case 'c': out += entry.name; break;
        case 'k': out += entry.path; break;
        case 'u': case 'f': case 'U': case 'F':
          if (!urls.empty()) out += urls[0];
          break;
        default:
          break;  // deprecated and unknown codes are dropped
      }
    }
    // A word that was only a field code with nothing to give is left out.
    if (!out.empty() || w.quoted) argv->push_back(out);
  }
  return !argv->empty() && !(*argv)[0].empty();
}

std::vector<PfDesktopEntry> PfDesktop_HandlersOf(const std::string& mimeType) {
  std::vector<PfDesktopEntry> result;
  if (mimeType.empty()) return result;
  const std::vector<std::string> data = DataFolders();
  std::map<std::string, std::string> byId;
  // The user's data folder comes first, so the user's copy of an id hides the system's, even when
  // that copy is marked Hidden or cannot be used.
  for (const std::string& d : data) IndexFolder(d + "/applications", "", 0, &byId);

  // The lists: the user's configuration first, then the system's, then
  // the applications folders'.
  std::vector<std::string> lists;
  for (const std::string& c : ConfigFolders()) lists.push_back(c + "/mimeapps.list");
  for (const std::string& d : data) lists.push_back(d + "/applications/mimeapps.list");
  std::vector<std::string> defaults;
  std::vector<std::string> added;
  // Removals act on the additions of later lists only: each list's additions are read before its
  // own removals, and earlier lists have already been taken in. Defaults are not filtered by them.
  std::set<std::string> removed;
  for (const std::string& l : lists) {
    std::string text;
    if (!ReadSmallFile(l, &text)) continue;
    const KeyFile f = ParseKeyFile(text);
    for (const std::string& id : SplitList(Get(f, "Default Applications", mimeType)))
      defaults.push_back(id);
    for (const std::string& id : SplitList(Get(f, "Added Associations", mimeType))) {
      if (!removed.count(id)) added.push_back(id);
    }
    for (const std::string& id : SplitList(Get(f, "Removed Associations", mimeType)))
      removed.insert(id);
  }
  // Filled from the caches here and from the entries' own MimeType keys in load. Being a set, it
  // yields its ids in sorted order, whatever order the caches give.
  std::set<std::string> declared;
  for (const std::string& d : data) {
    std::string text;
    if (!ReadSmallFile(d + "/applications/mimeinfo.cache", &text)) continue;
    for (const std::string& id : SplitList(Get(ParseKeyFile(text), "MIME Cache", mimeType)))
      declared.insert(id);
  }

  std::map<std::string, PfDesktopEntry> usable;
  std::set<std::string> tried;
  auto load = [&](const std::string& id) -> const PfDesktopEntry* {
    // An id is read at most once, and one that proved unusable is not tried again. The pointers
    // returned stay valid because map nodes do not move when others are added.
    if (tried.insert(id).second) {
      const auto at = byId.find(id);
      std::string text;
      if (at != byId.end() && ReadSmallFile(at->second, &text)) {
        const KeyFile f = ParseKeyFile(text);
        const char* g = "Desktop Entry";
        PfDesktopEntry e;
        e.id = id;
        e.path = at->second;
        e.name = PfDesktop_UnescapeValue(Get(f, g, "Name"));
        e.exec = PfDesktop_UnescapeValue(Get(f, g, "Exec"));
        e.icon = PfDesktop_UnescapeValue(Get(f, g, "Icon"));
        const std::string tryExec = PfDesktop_UnescapeValue(Get(f, g, "TryExec"));
        std::vector<std::string> argv;
        // The trial expansion without addresses proves that the Exec line splits and leaves the
        // program in argv[0]: "app %u" gives just "app". It must stand before
        // ProgramThere(argv[0]), as argv may be empty when it fails.
        const bool ok = Get(f, g, "Type") == "Application" && Get(f, g, "Hidden") != "true" &&
                        TakesAddress(e.exec) && PfDesktop_ExpandExec(e, {}, &argv) &&
                        (tryExec.empty() || ProgramThere(tryExec)) && ProgramThere(argv[0]);
        if (ok) {
          // Cuts the 8 characters of ".desktop"; the id comes from the index, which only holds
          // longer names with that ending.
          if (e.name.empty()) e.name = id.substr(0, id.size() - 8);
          if (HasItem(Get(f, g, "MimeType"), mimeType)) declared.insert(id);
          usable.emplace(id, std::move(e));
        }
      }
    }
    const auto u = usable.find(id);
    return u == usable.end() ? nullptr : &u->second;
  };
  // Every entry is read once, so that those declaring the type are known.
  for (const auto& entry : byId) load(entry.first);

  std::set<std::string> listed;
  auto take = [&](const std::string& id) {
    // An id named in several lists appears once, at its most important place.
    if (listed.count(id)) return;
    if (const PfDesktopEntry* e = load(id)) {
      listed.insert(id);
      result.push_back(*e);
    }
  };
  for (const std::string& id : defaults) take(id);
  for (const std::string& id : added) take(id);
  // Each indexed entry has been tried by now, so take adds nothing to declared while it is being
  // walked.
  for (const std::string& id : declared) {
    // A removed id can still be in the result through the defaults or an earlier list's additions,
    // which were taken above.
    if (!removed.count(id)) take(id);
  }
  return result;
}
