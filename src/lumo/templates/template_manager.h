// TemplateManager: the parsed page templates of the back office, read once at start-up.
//
// Every page of `kPages` gets a template set of its own holding all layouts, all partials, the page file
// and the page's extra files (the "table.html" beside an "index.html", the document views beside
// "documents/view.html"). Later files win for a name defined twice, so a page overrides a partial and a
// partial a layout. Rendering a page executes its set's "base" template straight into the writer:
//
//   auto tmpl = lumo::templates::TemplateManager::New("templates");
//   if (!tmpl) return Fatal("Failed to initialize templates:", tmpl.error());
//   for (const auto& e : (*tmpl)->EscapingErrors()) Log(e.page, e.error);
//   (*tmpl)->Render(response, "quotes/index.html", page_data);
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/byte_sink.h"
#include "platform/base/clock.h"
#include "platform/base/error.h"
#include "platform/html_template/template.h"
#include "platform/html_template/value.h"

namespace lumo::templates {

// kPages lists every page path, relative to the templates directory; each must exist and parse.
inline constexpr std::array<std::string_view, 27> kPages = {
    "index.html",
    "customers/index.html",
    "customers/show.html",
    "customers/form.html",
    "customers/table.html",
    "products/index.html",
    "products/show.html",
    "products/form.html",
    "products/table.html",
    "purchase-orders/index.html",
    "purchase-orders/show.html",
    "purchase-orders/form.html",
    "purchase-orders/table.html",
    "enquiries/index.html",
    "enquiries/show.html",
    "enquiries/form.html",
    "enquiries/table.html",
    "documents/index.html",
    "documents/show.html",
    "documents/table.html",
    "documents/view.html",
    "documents/quote-view.html",
    "documents/invoice-view.html",
    "documents/purchase-order-view.html",
    "documents/orderack-view.html",
    "documents/packinglist-view.html",
    "quotes/index.html",
};

// kDocElements are the document views that "documents/view.html" includes, in parse order.
inline constexpr std::array<std::string_view, 5> kDocElements = {
    "documents/quote-view.html",    "documents/invoice-view.html",     "documents/purchase-order-view.html",
    "documents/orderack-view.html", "documents/packinglist-view.html",
};

class TemplateManager {
 public:
  // New reads and parses every page of `kPages` under `templates_dir`, and decides the escaping of each
  // page's "base". A missing layouts or partials directory only means there are none; a page file that is
  // missing or does not parse (a call of a function the map lacks included) is an error, given unchanged.
  // A page whose escaping cannot be decided is no error here: it is listed in EscapingErrors, and
  // rendering it gives that error. `clock` feeds "currentYear" and must outlive the manager.
  [[nodiscard]] static platform::Result<std::shared_ptr<const TemplateManager>> New(
      const std::string& templates_dir, const platform::Clock& clock = platform::SystemClock::Instance());

  // Render executes the "base" template of the page `name` (a path of `kPages`, spelled exactly) with
  // `data`, writing into `w` as it goes. On an error, what was written so far stays written.
  [[nodiscard]] platform::Status Render(platform::ByteSink& w, std::string_view name,
                                        const platform::html_template::Value& data) const;

  // PageError is a page whose escaping cannot be decided, and the error that says where and why.
  struct PageError {
    std::string page;
    platform::Error error;
  };
  // EscapingErrors lists the pages that render nothing but their escaping error, in the order of `kPages`.
  const std::vector<PageError>& EscapingErrors() const { return escaping_errors_; }

  // Find gives the set of the page `name`, or nullptr.
  const platform::html_template::Set* Find(std::string_view name) const;

  TemplateManager(const TemplateManager&) = delete;
  TemplateManager& operator=(const TemplateManager&) = delete;

 private:
  TemplateManager() = default;

  std::map<std::string, std::unique_ptr<platform::html_template::Set>, std::less<>> templates_;
  std::vector<PageError> escaping_errors_;
  // Executing this empty set gives the engine's own error for a page the manager does not hold.
  platform::html_template::Set unknown_page_{"error"};
};

}  // namespace lumo::templates
