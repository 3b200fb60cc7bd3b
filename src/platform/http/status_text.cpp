/*
 * Looks up the phrase in Boost.Beast's table, turning away codes Beast does not know first,
 * because it would give placeholder text for them.
 */
#include "platform/http/status_text.h"

#include <boost/beast/http/status.hpp>
#include <ostream>

namespace platform::http {

std::string_view ReasonPhrase(int status) {
  namespace bhttp = boost::beast::http;
  if (bhttp::int_to_status(static_cast<unsigned>(status)) == bhttp::status::unknown) return {};
  const auto phrase = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  return {phrase.data(), phrase.size()};
}

}  // namespace platform::http
