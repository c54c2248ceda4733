/*
 * Keeps the user's autostart entries as .desktop files and works out whether the desktop prefers
 * dark. Reading, listing and deleting go from the folder to a matching file name; reading and
 * listing then parse the file into key and value pairs and drop disabled entries. Writing stores
 * the command twice, as Exec for the desktop and as the original text under a key of its own, and
 * reading returns the original while the two still agree. The dark preference comes from GTK_THEME
 * alone when that is set, else from two sources merged into one optional. Nothing is cached, so
 * each call sees the files as they are now.
 */
#include "system/desktop.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "base/ascii.h"
#include "system/atomic_file.h"
#include "system/folders.h"
#include "system/process.h"

namespace sys {
namespace {

constexpr std::string_view kDesktopSuffix = ".desktop";
// Holds the command line exactly as the caller gave it, since splitting it and building Exec can
// change its quoting and spacing.
constexpr std::string_view kCommandLineKey = "X-Quorlyn-CommandLine";

// Also drops a trailing '\r', so files with Windows line ends parse alike. The result points into
// the caller's text and lives no longer than it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The string escapes of desktop entry values.
std::string UnescapeValue(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    // A backslash at the very end has nothing to escape and is kept.
    if (c != '\\' || i + 1 == value.size()) {
      out += c;
      continue;
    }
    switch (char e = value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        // An unknown escape keeps its backslash, so a hand-written \$ in Exec still reaches
        // ParseDesktopExec, which has escapes of its own.
        out += '\\';
        out += e;
    }
  }
  return out;
}

// A raw line break would end the entry's line early, as ReadDesktopEntry splits at '\n'; hence the
// escapes that UnescapeValue turns back.
std::string EscapeValue(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  // The reader trims blanks after '=', so a leading space is written as \s. One is enough: the
  // spaces behind it are no longer leading.
  if (!out.empty() && out[0] == ' ') out.replace(0, 1, "\\s");
  return out;
}

// The keys of the [Desktop Entry] group (localised keys left out), values
// unescaped; empty optional when the file has no such group.
std::optional<std::vector<std::pair<std::string, std::string>>> ReadDesktopEntry(
    const std::string& path) {
  std::optional<std::string> text = ReadWholeFile(path);
  if (!text) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> keys;
  bool inGroup = false, found = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, end));
    // The last line may lack its '\n'; the rest is then used up whole, which ends the loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Any other group header switches reading off again, so the Exec of an action group further
      // down is not taken for the entry's own.
      inGroup = line == "[Desktop Entry]";
      found = found || inGroup;
      continue;
    }
    if (!inGroup) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, eq));
    if (key.find('[') != std::string_view::npos) continue;
    // Trimmed before unescaping, so that a blank written as \s survives.
    keys.emplace_back(std::string(key), UnescapeValue(Trim(line.substr(eq + 1))));
  }
  if (!found) return std::nullopt;
  return keys;
}

// Null when the key is missing; otherwise points into `keys`, which must outlive the pointer and
// stay unchanged.
const std::string* FindKey(const std::vector<std::pair<std::string, std::string>>& keys,
                           std::string_view key) {
  const std::string* found = nullptr;
  for (const auto& [k, v] : keys)
    if (k == key) found = &v;  // the last one counts
  return found;
}

// An entry counts as enabled unless a key says otherwise, and only the exact lower-case words
// count.
bool IsEnabled(const std::vector<std::pair<std::string, std::string>>& keys) {
  if (const std::string* hidden = FindKey(keys, "Hidden"); hidden && *hidden == "true")
    return false;
  const std::string* gnome = FindKey(keys, "X-GNOME-Autostart-enabled");
  return !(gnome && *gnome == "false");
}

// The name becomes part of a path: a '/' would lead out of the folder, and a leading '.' would
// make a file that EntryFileNames skips. The bound leaves room for the temporary name that
// WriteFileAtomically builds: 200 + 8 for the suffix, and up to 19 for dots, process id and random
// characters, make 227, below Linux's usual 255 bytes.
bool IsEntryName(const std::string& name) {
  return !name.empty() && name.size() <= 200 && name[0] != '.' &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// File names (without the suffix) of every desktop entry in the folder.
std::vector<std::string> EntryFileNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    std::string_view file = entry->d_name;
    // Hidden files are passed over, which includes the temporary files of WriteFileAtomically, and
    // so is a file named just ".desktop".
    if (file.size() > kDesktopSuffix.size() && file[0] != '.' &&
        file.substr(file.size() - kDesktopSuffix.size()) == kDesktopSuffix)
      names.emplace_back(file.substr(0, file.size() - kDesktopSuffix.size()));
  }
  closedir(dir);
  // readdir gives no fixed order. Sorting also settles which file FindEntryFile picks when names
  // differ only in case: "App" comes before "app".
  std::sort(names.begin(), names.end());
  return names;
}

// The file name (without the suffix) of the entry called `name`, matched
// without regard to letter case; empty when there is none.
std::string FindEntryFile(const std::string& folder, const std::string& name) {
  for (const std::string& file : EntryFileNames(folder))
    if (base::SameTextAscii(file, name)) return file;
  return "";
}

// Takes a theme name with an optional variant after a colon. "Adwaita:dark" is dark by its
// variant; "Yaru-dark:light" is dark too, as any other variant is cut off and the name before it
// decides.
bool IsDarkThemeName(std::string_view theme) {
  size_t colon = theme.find(':');
  if (colon != std::string_view::npos) {
    if (base::SameTextAscii(theme.substr(colon + 1), "dark")) return true;
    theme = theme.substr(0, colon);
  }
  return base::EndsWithNoCase(theme, "-dark") || base::EndsWithNoCase(theme, "_dark");
}

std::string_view Unquote(std::string_view s) {
  s = Trim(s);
  // The size check keeps a single quote character from being taken for both ends.
  if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front())
    s = s.substr(1, s.size() - 2);
  return s;
}

// One answer of a source: true for dark, false for light.
void Note(std::optional<bool>& result, bool dark) {
  // Dark wins whatever the order: light on an empty result gives false, a later dark makes it
  // true, and a further light leaves it true.
  result = result.value_or(false) || dark;
}

// Adds the answers of the GTK settings file to `result`; with no file or no matching key, `result`
// stays as it was.
void ReadGtkSettings(std::optional<bool>& result) {
  std::string config = GetXdgConfigHome();
  if (config.empty()) return;
  std::optional<std::string> text = ReadWholeFile(config + "/gtk-3.0/settings.ini");
  if (!text) return;
  bool inSettings = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      inSettings = line == "[Settings]";
      continue;
    }
    size_t eq = line.find('=');
    if (!inSettings || eq == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = Unquote(line.substr(eq + 1));
    if (key == "gtk-application-prefer-dark-theme") {
      // Any value other than 1 or true counts as an answer for light, not as silence.
      Note(result, value == "true" || value == "1" || base::SameTextAscii(value, "true"));
    } else if (key == "gtk-theme-name" && !value.empty()) {
      Note(result, IsDarkThemeName(value));
    }
  }
}

void ReadGnomeSettings(std::optional<bool>& result) {
  std::string output;
  // Without a successful run there is no answer, and `result` keeps what the GTK file gave.
  if (RunProcess("gsettings", {"list-recursively", "org.gnome.desktop.interface"}, &output) != 0)
    return;
  std::string_view rest = output;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // "org.gnome.desktop.interface <key> <value>"
    size_t first = line.find(' ');
    if (first == std::string_view::npos) continue;
    std::string_view tail = line.substr(first + 1);
    size_t second = tail.find(' ');
    if (second == std::string_view::npos) continue;
    std::string_view key = tail.substr(0, second);
    // Only the first two spaces separate fields, so a value may hold spaces itself. A line ending
    // in gtk-theme 'Adwaita-dark' gives the key gtk-theme and, unquoted, the value Adwaita-dark.
    std::string_view value = Unquote(tail.substr(second + 1));
    if (key == "color-scheme") {
      // Other values, such as "default", state no preference and add nothing.
      if (value == "prefer-dark") Note(result, true);
      if (value == "prefer-light") Note(result, false);
    } else if (key == "gtk-theme" && !value.empty()) {
      Note(result, IsDarkThemeName(value));
    }
  }
}

}  // namespace

std::string GetAutostartFolder() {
  std::string config = GetXdgConfigHome();
  return config.empty() ? "" : config + "/autostart";
}

std::vector<std::string> ListAutostartEntries() {
  std::vector<std::string> names;
  std::string folder = GetAutostartFolder();
  if (folder.empty()) return names;
  for (const std::string& file : EntryFileNames(folder)) {
    auto keys = ReadDesktopEntry(folder + "/" + file + std::string(kDesktopSuffix));
    // Files that cannot be read or have no [Desktop Entry] group are left out like disabled ones.
    if (keys && IsEnabled(*keys)) names.push_back(file);
  }
  return names;
}

std::optional<std::string> ReadAutostartEntry(const std::string& name) {
  std::string folder = GetAutostartFolder();
  if (folder.empty() || !IsEntryName(name)) return std::nullopt;
  std::string file = FindEntryFile(folder, name);
  if (file.empty()) return std::nullopt;
  auto keys = ReadDesktopEntry(folder + "/" + file + std::string(kDesktopSuffix));
  if (!keys || !IsEnabled(*keys)) return std::nullopt;
  const std::string* exec = FindKey(*keys, "Exec");
  std::vector<std::string> args;
  if (exec) {
    auto parsed = ParseDesktopExec(*exec);
    // An Exec with an unterminated quote makes the whole entry count as absent, even if the
    // original command line is there.
    if (!parsed) return std::nullopt;
    args = std::move(*parsed);
  }
  // The command line as it was written, unless the entry was edited since.
  if (const std::string* line = FindKey(*keys, kCommandLineKey);
      line && SplitCommandLine(*line) == args)
    return *line;
  // Reached when the original is missing or no longer matches Exec, so an edit made by another
  // program wins. An enabled entry without Exec or original gives an empty string, not an empty
  // optional.
  return args.empty() ? "" : JoinCommandLine(args);
}

bool WriteAutostartEntry(const std::string& name, const std::string& commandLine) {
  std::string folder = GetAutostartFolder();
  if (folder.empty() || !IsEntryName(name) || !ForceDirectories(folder, 0700)) return false;
  std::string file = FindEntryFile(folder, name);
  // An existing file keeps its spelling: writing "app" replaces App.desktop instead of adding a
  // second entry.
  if (file.empty()) file = name;
  // Two layers of escaping, Exec quoting first and value escapes over it. The argument a$b becomes
  // "a\$b" in quotes and stands in the file as "a\\$b"; reading undoes the layers in reverse.
  std::string content = "[Desktop Entry]\nType=Application\nName=" + EscapeValue(name) +
                        "\nExec=" + EscapeValue(BuildDesktopExec(SplitCommandLine(commandLine))) +
                        "\n" + std::string(kCommandLineKey) + "=" + EscapeValue(commandLine) +
                        "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return WriteFileAtomically(folder + "/" + file + std::string(kDesktopSuffix), content, 0644);
}

bool DeleteAutostartEntry(const std::string& name) {
  std::string folder = GetAutostartFolder();
  if (folder.empty() || !IsEntryName(name)) return false;
  // Whether the entry is enabled is not asked, so a disabled one is removed too.
  std::string file = FindEntryFile(folder, name);
  if (file.empty()) return false;
  return unlink((folder + "/" + file + std::string(kDesktopSuffix)).c_str()) == 0;
}

std::string BuildDesktopExec(const std::vector<std::string>& args) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string exec;
  for (const std::string& arg : args) {
    if (!exec.empty()) exec += ' ';
    // An empty argument needs its quotes, or it would vanish between the spaces.
    bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string::npos;
    if (quote) exec += '"';
    for (char c : arg) {
      // Inside double quotes just these four characters take a backslash. The percent sign is
      // doubled with or without quotes: 50% off becomes "50%% off".
      if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) exec += '\\';
      exec += c;
      if (c == '%') exec += '%';
    }
    if (quote) exec += '"';
  }
  return exec;
}

std::optional<std::vector<std::string>> ParseDesktopExec(const std::string& exec) {
  std::vector<std::string> args;
  size_t i = 0, n = exec.size();
  for (;;) {
    while (i < n && (exec[i] == ' ' || exec[i] == '\t')) ++i;
    if (i == n) break;
    std::string raw;
    bool quoted = false;
    // Quotes may open in the middle of an argument: a"b c"d is the one argument ab cd.
    while (i < n && exec[i] != ' ' && exec[i] != '\t') {
      if (exec[i] != '"') {
        raw += exec[i++];
        continue;
      }
      quoted = true;
      ++i;
      for (;;) {
        if (i == n) return std::nullopt;  // unterminated quote
        char c = exec[i++];
        if (c == '"') break;
        // Before any other character the backslash is kept as an ordinary one.
        if (c == '\\' && i < n &&
            (exec[i] == '"' || exec[i] == '`' || exec[i] == '$' || exec[i] == '\\'))
          c = exec[i++];
        raw += c;
      }
    }
    // Field codes: "%%" is a percent sign; the others are for launchers that
    // pass files and URLs, and an argument that is only a code goes away.
    std::string arg;
    // A bare %f disappears, while a quoted "%f" stays as an empty argument, and --file=%f becomes
    // --file= below.
    bool onlyCode = !quoted && raw.size() == 2 && raw[0] == '%' && raw[1] != '%';
    for (size_t k = 0; k < raw.size(); ++k) {
      // A percent sign at the very end starts no code and is kept.
      if (raw[k] != '%' || k + 1 == raw.size()) {
        arg += raw[k];
      } else if (raw[++k] == '%') {
        arg += '%';
      }
    }
    if (!onlyCode) args.push_back(std::move(arg));
  }
  return args;
}

std::optional<bool> DesktopPrefersDark() {
  // A set GTK_THEME settles the answer, light included; the other sources are then not read.
  if (const char* theme = std::getenv("GTK_THEME"); theme && *theme) return IsDarkThemeName(theme);
  std::optional<bool> result;
  ReadGtkSettings(result);
  ReadGnomeSettings(result);
  return result;
}

}  // namespace sys
