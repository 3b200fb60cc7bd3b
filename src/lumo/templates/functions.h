// The functions that every page template can call, besides the engine's built-ins.
//
// Page authors format dates, money and long texts with these, and stamp the current year into footers:
//
//   {{formatDate .DateIssued}}  {{truncate .Title 40}}  {{currency .Total}}  © {{currentYear}}
//
// The same map serves the service and the lumo-render preview tool, so a preview shows exactly what the
// service would write.
#pragma once

#include "platform/base/clock.h"
#include "platform/html_template/template.h"

namespace lumo::templates {

// PageFunctions builds the map of "formatDate", "truncate", "currency" and "currentYear". The functions
// read the current year through `clock`, which must outlive every set the map is installed in.
[[nodiscard]] platform::html_template::FuncMap PageFunctions(const platform::Clock& clock);

}  // namespace lumo::templates
