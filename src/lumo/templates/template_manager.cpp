#include "lumo/templates/template_manager.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "lumo/templates/functions.h"
#include "platform/base/path.h"

namespace lumo::templates {
namespace {

namespace fs = std::filesystem;
using platform::JoinPath;
using platform::html_template::Set;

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
  for (auto& name : names) name = JoinPath(dir, name);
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
  files.push_back(JoinPath(templates_dir, page));
  if (BaseName(page) == "index.html") {
    if (std::string table = JoinPath(templates_dir, std::string(DirName(page)) + "/table.html"); Exists(table)) {
      files.push_back(std::move(table));
    }
  }
  if (page == "documents/view.html") {
    for (std::string_view view : kDocElements) {
      if (std::string path = JoinPath(templates_dir, view); Exists(path)) files.push_back(std::move(path));
    }
  }
  return files;
}

}  // namespace

platform::Result<std::shared_ptr<const TemplateManager>> TemplateManager::New(const std::string& templates_dir,
                                                                              const platform::Clock& clock) {
  const platform::html_template::FuncMap funcs = PageFunctions(clock);
  std::vector<std::string> shared = HtmlFilesIn(JoinPath(templates_dir, "layouts"));
  for (auto& partial : HtmlFilesIn(JoinPath(templates_dir, "partials"))) shared.push_back(std::move(partial));

  std::shared_ptr<TemplateManager> manager(new TemplateManager());
  for (std::string_view page : kPages) {
    auto set = std::make_unique<Set>(std::string(BaseName(page)));
    set->AddFuncs(funcs);
    for (const std::string& file : PageFiles(templates_dir, page, shared)) {
      if (auto parsed = set->ParseFile(file); !parsed) return platform::Fail(std::move(parsed.error()));
    }
    // Escaping is decided here, once, so that rendering shares the set without a lock. A page whose
    // escaping cannot be decided keeps its error for every render of it: one such page among many must not
    // keep the service from serving the others.
    if (set->Has("base")) {
      if (auto analysed = set->Analyze("base"); !analysed) {
        manager->escaping_errors_.push_back(PageError{std::string(page), std::move(analysed.error())});
      }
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
