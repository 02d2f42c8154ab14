// The suggestion rule over a tree made from the input, through a look-up of
// its own: line 1 the command text, line 2 HOME, line 3 PATH, and every
// further line a path of the tree, after a letter for its kind (d: folder,
// x: program, f: plain file). Whatever the input, the answer is in byte
// order, holds paths exactly when it shows them, and, for a text that names
// nothing and begins with "/" once the tilde is taken, holds only paths
// that begin with that text.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "core/bytes.h"
#include "core/suggest.h"

namespace {

class TreeLookup : public ostrel::Lookup {
 public:
  void add(const std::string& path, unsigned mode) {
    const std::string clean = ostrel::cleanPath(path);
    if (!clean.starts_with('/')) return;
    for (std::string parent = ostrel::parentDir(clean); parent != "/" && !nodes.contains(parent);
         parent = ostrel::parentDir(parent)) {
      nodes[parent] = S_IFDIR | 0755;
    }
    nodes[clean] = mode;
  }

  std::optional<unsigned> mode(const std::string& path) override {
    if (!path.starts_with('/') || path.find('\0') != std::string::npos) return std::nullopt;
    if (path.ends_with('/') && path.size() > 1) {
      const auto folder = mode(path.substr(0, path.size() - 1));
      return folder && S_ISDIR(*folder) ? folder : std::nullopt;
    }
    const std::string clean = ostrel::cleanPath(path);
    if (clean == "/") return S_IFDIR | 0755;
    const auto it = nodes.find(clean);
    return it != nodes.end() ? std::optional(it->second) : std::nullopt;
  }

  ostrel::PathList programsAndFolders(const std::string& dir,
                                      const ostrel::FileSystem::NameFilter& keep) override {
    ostrel::PathList out;
    for (const auto& [name, mode] : children(dir)) {
      if (!keep(name)) continue;
      if (S_ISDIR(mode)) {
        out.push_back(ostrel::joinPath(dir, name) + "/");
      } else if (ostrel::passesExecTest(mode)) {
        out.push_back(ostrel::joinPath(dir, name));
      }
    }
    return out;
  }

  ostrel::PathList namesBeginning(const std::string& dir, const std::string& prefix) override {
    ostrel::PathList out;
    for (const auto& [name, mode] : children(dir)) {
      if (name.starts_with(prefix)) out.push_back(ostrel::joinPath(dir, name));
    }
    return out;
  }

  bool stale() override { return false; }

 private:
  std::map<std::string, unsigned> children(const std::string& dir) {
    std::map<std::string, unsigned> found;
    const auto folder = mode(dir);
    if (!folder || !S_ISDIR(*folder)) return found;
    const std::string clean = ostrel::cleanPath(dir);
    for (const auto& [path, mode] : nodes) {
      if (path != clean && ostrel::parentDir(path) == clean) {
        found[path.substr(path.rfind('/') + 1)] = mode;
      }
    }
    return found;
  }

  std::map<std::string, unsigned> nodes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::vector<std::string> lines =
      ostrel::splitAt(std::string(reinterpret_cast<const char*>(data), size), '\n');
  const std::string text = lines[0];
  const std::string home = lines.size() > 1 ? lines[1] : "";
  const std::string pathVar = lines.size() > 2 ? lines[2] : "";
  TreeLookup tree;
  for (size_t i = 3; i < lines.size(); ++i) {
    if (lines[i].size() < 2) continue;
    const char kind = lines[i][0];
    const unsigned mode = kind == 'd'   ? S_IFDIR | 0755
                          : kind == 'x' ? S_IFREG | 0755
                                        : S_IFREG | 0644;
    tree.add(lines[i].substr(1), mode);
  }
  const ostrel::Suggestions found = ostrel::suggest(text, home, pathVar, tree);
  if (!std::is_sorted(found.paths.begin(), found.paths.end())) std::abort();
  if ((found.area == ostrel::Suggestions::Area::Paths) == found.paths.empty()) std::abort();
  const std::string expanded = text.starts_with('~') ? home + text.substr(1) : text;
  if (!tree.mode(text) && expanded.starts_with('/')) {
    for (const std::string& path : found.paths) {
      if (!path.starts_with(expanded)) std::abort();
    }
  }
  return 0;
}
