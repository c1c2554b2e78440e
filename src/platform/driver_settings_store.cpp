#include "platform/driver_settings_store.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/machine_folder.h"

namespace quarlo::platform {
namespace {

constexpr std::string_view kSection = "Driver";

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// True when `line` is a section header; `name` is then the section name.
bool SectionHeader(std::string_view line, std::string_view& name) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  name = Trim(line.substr(1, line.size() - 2));
  return true;
}

// Splits "name=value"; the name is trimmed, the value kept as written.
bool KeyValue(std::string_view line, std::string_view& key, std::string_view& value) {
  const auto trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') return false;
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  key = Trim(line.substr(0, equals));
  value = line.substr(equals + 1);
  return !key.empty();
}

// One line of the file: its text and the line end it was written with ("\n", "\r\n", or none
// on a last line), so that a write gives back every line it does not change byte for byte.
struct Line {
  std::string text;
  std::string end;
};

std::vector<Line> ReadLines(const std::string& path, bool& readable) {
  std::vector<Line> lines;
  std::ifstream in(path, std::ios::binary);
  readable = static_cast<bool>(in);
  for (std::string text; std::getline(in, text);) {
    std::string end = in.eof() ? "" : "\n";
    if (!text.empty() && text.back() == '\r') {
      text.pop_back();
      end.insert(0, "\r");
    }
    lines.push_back({std::move(text), std::move(end)});
  }
  return lines;
}

std::string Directory(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, const std::string& data) {
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

// Writes `contents` to a temporary file beside `path` and renames it over `path`.
bool ReplaceFile(const std::string& path, const std::string& contents) {
  const std::string directory = Directory(path);
  if (!EnsureMachineFolder(directory)) return false;
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  // Readable by every user (the log settings are read by any process loading the driver); it holds
  // no secrets.
  bool ok = fchmod(fd, 0644) == 0 && WriteAll(fd, contents) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

}  // namespace

std::string DriverSettingsPath() {
  const char* overridden = std::getenv(kDriverSettingsPathVariable);
  return overridden != nullptr && *overridden != '\0' ? overridden : kDriverSettingsPath;
}

std::string ReadDriverSetting(std::string_view name) {
  bool readable = false;
  const auto lines = ReadLines(DriverSettingsPath(), readable);
  bool in_section = false;
  for (const auto& line : lines) {
    std::string_view section, key, value;
    if (SectionHeader(line.text, section)) {
      in_section = EqualsIgnoreCase(section, kSection);
    } else if (in_section && KeyValue(line.text, key, value) && EqualsIgnoreCase(key, name)) {
      return std::string(value);
    }
  }
  return "";
}

bool WriteDriverSetting(std::string_view name, std::string_view value) {
  const auto storable = [](std::string_view text) {
    return text.find_first_of("\r\n") == std::string_view::npos;
  };
  name = Trim(name);
  if (name.empty() || !storable(name) || !storable(value) ||
      name.find_first_of("=[;#") != std::string_view::npos) {
    return false;
  }
  const std::string path = DriverSettingsPath();
  bool readable = false;
  auto lines = ReadLines(path, readable);

  const std::string entry = std::string(name) + "=" + std::string(value);
  bool in_section = false, replaced = false;
  size_t section_end = lines.size();  // where a missing value is appended
  bool section_found = false;
  for (size_t i = 0; i < lines.size() && !replaced; ++i) {
    std::string_view section, key, old_value;
    if (SectionHeader(lines[i].text, section)) {
      if (in_section) section_end = i;
      in_section = EqualsIgnoreCase(section, kSection);
      if (in_section) section_found = true;
    } else if (in_section && KeyValue(lines[i].text, key, old_value) &&
               EqualsIgnoreCase(key, name)) {
      lines[i].text = entry;
      replaced = true;
    }
  }
  if (!replaced) {
    if (!section_found) {
      lines.push_back(Line{"[" + std::string(kSection) + "]", "\n"});
      section_end = lines.size();
    } else if (in_section) {
      section_end = lines.size();
    }
    // Keep blank lines that separate sections after the new value.
    while (section_end > 0 && Trim(lines[section_end - 1].text).empty()) --section_end;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(section_end), Line{entry, "\n"});
  }

  std::string out;
  for (const auto& line : lines) {
    out += line.text;
    out += line.end;
    // A last line that had no end gets one now that lines may follow it.
    if (line.end.empty() || line.end.back() != '\n') out += '\n';
  }
  return ReplaceFile(path, out);
}

}  // namespace quarlo::platform
