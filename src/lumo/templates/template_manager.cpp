#include "lumo/templates/template_manager.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "lumo/templates/functions.h"

namespace lumo::templates {
namespace {

namespace fs = std::filesystem;
using platform::html_template::Set;

// CleanPath gives the shortest lexically equal form of a "/"-separated path: no empty or "." elements,
// ".." resolved against the element before it, "." for nothing at all.
std::string CleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

// Join puts `b` below the directory `a`. An empty part adds nothing: the empty directory is the working
// directory, not the root.
std::string Join(std::string_view a, std::string_view b) {
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  return CleanPath(std::string(a) + "/" + std::string(b));
}

// HtmlFilesIn lists the entries of `dir` named "*.html" (dot files included) in byte order of their
// names. A directory that is missing or cannot be read simply has none.
std::vector<std::string> HtmlFilesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.ends_with(".html")) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  for (auto& name : names) name = Join(dir, name);
  return names;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string_view BaseName(std::string_view page) {
  const auto slash = page.rfind('/');
  return slash == std::string_view::npos ? page : page.substr(slash + 1);
}

std::string_view DirName(std::string_view page) {
  const auto slash = page.rfind('/');
  return slash == std::string_view::npos ? std::string_view{"."} : page.substr(0, slash);
}

// PageFiles lists the files of one page's set in parse order.
std::vector<std::string> PageFiles(const std::string& templates_dir, std::string_view page,
                                   const std::vector<std::string>& shared) {
  std::vector<std::string> files = shared;
  files.push_back(Join(templates_dir, page));
  if (BaseName(page) == "index.html") {
    if (std::string table = Join(templates_dir, std::string(DirName(page)) + "/table.html"); Exists(table)) {
      files.push_back(std::move(table));
    }
  }
  if (page == "documents/view.html") {
    for (std::string_view view : kDocElements) {
      if (std::string path = Join(templates_dir, view); Exists(path)) files.push_back(std::move(path));
    }
  }
  return files;
}

}  // namespace

platform::Result<std::shared_ptr<const TemplateManager>> TemplateManager::New(const std::string& templates_dir,
                                                                             const platform::Clock& clock) {
  const platform::html_template::FuncMap funcs = PageFunctions(clock);
  std::vector<std::string> shared = HtmlFilesIn(Join(templates_dir, "layouts"));
  for (auto& partial : HtmlFilesIn(Join(templates_dir, "partials"))) shared.push_back(std::move(partial));

  std::shared_ptr<TemplateManager> manager(new TemplateManager());
  for (std::string_view page : kPages) {
    auto set = std::make_unique<Set>(std::string(BaseName(page)));
    set->AddFuncs(funcs);
    for (const std::string& file : PageFiles(templates_dir, page, shared)) {
      if (auto parsed = set->ParseFile(file); !parsed) return platform::Fail(std::move(parsed.error()));
    }
    // Escaping is decided here, once: a page whose escaping cannot be decided stops start-up instead of
    // failing every request, and rendering then shares the set without a lock.
    if (set->Has("base")) {
      if (auto analysed = set->Analyze("base"); !analysed) return platform::Fail(std::move(analysed.error()));
    }
    manager->templates_.emplace(std::string(page), std::move(set));
  }
  return manager;
}

platform::Status TemplateManager::Render(platform::ByteSink& w, std::string_view name,
                                         const platform::html_template::Value& data) const {
  const Set* set = Find(name);
  if (set == nullptr) return unknown_page_.Execute(w, "error", data);
  return set->Execute(w, "base", data);
}

const platform::html_template::Set* TemplateManager::Find(std::string_view name) const {
  auto it = templates_.find(name);
  return it == templates_.end() ? nullptr : it->second.get();
}

}  // namespace lumo::templates
