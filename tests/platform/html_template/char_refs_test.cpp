// Character references in attribute values, decoded the way the browser's tokenizer decodes them.
#include "platform/html_template/char_refs.h"

#include <gtest/gtest.h>

namespace platform::html_template::internal {
namespace {

TEST(CharRefs, DecodeAsBrowsersDo) {
  struct Case {
    std::string_view in, want;
  };
  const Case kCases[] = {
      {"&quot;&QUOT;&quot&QUOT", "\"\"\"\""},
      {"&apos;&lpar;&rpar;&colon;&sol;&NewLine;", "'():/\n"},
      {"&notin;&notit;&not", "\xE2\x88\x89&notit;\xC2\xAC"},  // the longest name; "not" before a letter stays
      {"&amp=1&ampx&amp+", "&amp=1&ampx&+"},                  // a legacy name before = or a letter stays
      {"&bogus;&;&#;&#x;", "&bogus;&;&#;&#x;"},
      {"&#34&#x27;&#X3c;&#0065", "\"'<A"},
      {"&#0;&#xD800;&#x110000;&#99999999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&#x80;&#x81;&#150;", "\xE2\x82\xAC\xC2\x81\xE2\x80\x93"},  // windows-1252 for C1, except its gaps
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DecodeAttrRefs(c.in), c.want);
  }
}

TEST(CharRefs, OpenReferenceAtTheEnd) {
  for (std::string_view open : {"a&", "a&#", "a&#x", "&#3", "&quo", "x &amp; &q"}) {
    EXPECT_TRUE(EndsInOpenRef(open)) << open;
  }
  for (std::string_view closed : {"", "a", "&amp;", "&q x", "&#34;", "a&b=", "&-"}) {
    EXPECT_FALSE(EndsInOpenRef(closed)) << closed;
  }
}

}  // namespace
}  // namespace platform::html_template::internal
