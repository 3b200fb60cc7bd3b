// Contextual escaping: hostile data in every context a page can print it, and templates whose contexts
// cannot be escaped safely.
#include <gtest/gtest.h>

#include "test_data.h"

namespace platform::html_template {
namespace {

using testing::Render;

struct Attack {
  std::string tmpl;
  std::string value;  // bound to .X
  std::string want;
};

std::string RenderX(std::string_view tmpl, std::string_view x) {
  return Render(tmpl, Value(Value::Map{{"X", Value(x)}}));
}

void RunAttacks(std::span<const Attack> cases) {
  for (const Attack& c : cases) {
    SCOPED_TRACE(c.tmpl + " with " + c.value);
    EXPECT_EQ(RenderX(c.tmpl, c.value), c.want);
  }
}

TEST(Escape, HtmlTextAndRcdata) {
  const Attack kCases[] = {
      {"<p>{{.X}}</p>", "<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
      {"<p>{{.X}}</p>", "<img src=x onerror=alert(1)>", "<p>&lt;img src=x onerror=alert(1)&gt;</p>"},
      {"<p>{{.X}}</p>", "&lt;b&gt; &amp;", "<p>&amp;lt;b&amp;gt; &amp;amp;</p>"},
      {"<p>{{.X}}</p>", std::string("a\0b", 3),
       "<p>a\xEF\xBF\xBD"
       "b</p>"},
      {"<title>{{.X}}</title>", "</title><script>x</script>",
       "<title>&lt;/title&gt;&lt;script&gt;x&lt;/script&gt;</title>"},
      {"<textarea>{{.X}}</textarea>", "</textarea><b>", "<textarea>&lt;/textarea&gt;&lt;b&gt;</textarea>"},
      {"<p>{{.X}}<!-- {{.X}} secret --></p>", "<b>", "<p>&lt;b&gt;</p>"},
  };
  RunAttacks(kCases);
}

TEST(Escape, AttributeValuesCannotBreakOut) {
  const Attack kCases[] = {
      {"<input value=\"{{.X}}\">", "\" onfocus=\"alert(1)", "<input value=\"&#34; onfocus=&#34;alert(1)\">"},
      {"<input value='{{.X}}'>", "' onfocus='alert(1)", "<input value='&#39; onfocus=&#39;alert(1)'>"},
      {"<input value={{.X}}>", "x onfocus=alert(1)", "<input value=x&#32;onfocus&#61;alert(1)>"},
      {"<input value={{.X}}>", "a>b`c", "<input value=a&gt;b&#96;c>"},
      // An empty unquoted value would let the next attribute become this one's value.
      {"<input value={{.X}} name=n>", "", "<input value=ZlumoZ name=n>"},
      {"<a title={{.X}}>", "\tx\ny", "<a title=&#9;x&#10;y>"},
      // Entity tricks: the data's own references are text, never decoded twice.
      {"<a title=\"{{.X}}\">", "&#34; onclick=&#34;x", "<a title=\"&amp;#34; onclick=&amp;#34;x\">"},
      // srcdoc holds a whole document: its values are escaped twice.
      {"<iframe srcdoc=\"{{.X}}\"></iframe>", "<script>x</script>",
       "<iframe srcdoc=\"&amp;lt;script&amp;gt;x&amp;lt;/script&amp;gt;\"></iframe>"},
  };
  RunAttacks(kCases);
}

TEST(Escape, AttributeNames) {
  const Attack kCases[] = {
      {"<input {{.X}}>", "checked", "<input checked>"},
      {"<input {{.X}}=\"y\">", "onclick", "<input ZlumoZ=\"y\">"},
      {"<a {{.X}}=\"y\">", "href", "<a ZlumoZ=\"y\">"},
      {"<a {{.X}}=\"y\">", "style", "<a ZlumoZ=\"y\">"},
      {"<a {{.X}}=javascript:x>", "lowsrc", "<a ZlumoZ=javascript:x>"},
      {"<a {{.X}}>", "x onload=alert(1)", "<a ZlumoZ>"},
      {"<a {{.X}}>", "", "<a ZlumoZ>"},
  };
  RunAttacks(kCases);
}

TEST(Escape, Urls) {
  const Attack kCases[] = {
      {"<a href=\"{{.X}}\">", "javascript:alert(1)", "<a href=\"#ZlumoZ\">"},
      {"<a href=\"{{.X}}\">", "JaVaScRiPt:alert(1)", "<a href=\"#ZlumoZ\">"},
      {"<a href=\"{{.X}}\">", " javascript:alert(1)", "<a href=\"#ZlumoZ\">"},
      {"<a href=\"{{.X}}\">", "java\tscript:alert(1)", "<a href=\"#ZlumoZ\">"},
      // The reference is not decoded: the # makes the rest a fragment of a relative URL.
      {"<a href=\"{{.X}}\">", "&#106;avascript:alert(1)", "<a href=\"&amp;#106;avascript:alert(1)\">"},
      {"<a href=\"{{.X}}\">", "data:text/html,<script>alert(1)</script>", "<a href=\"#ZlumoZ\">"},
      {"<a href=\"{{.X}}\">", "vbscript:msgbox", "<a href=\"#ZlumoZ\">"},
      {"<img src={{.X}}>", "javascript:alert(1)", "<img src=#ZlumoZ>"},
      {"<img lowsrc={{.X}} dynsrc={{.X}}>", "javascript:alert(1)", "<img lowsrc=#ZlumoZ dynsrc=#ZlumoZ>"},
      {"<form action='{{.X}}'>", "javascript:x", "<form action='#ZlumoZ'>"},
      {"<a xlink:href=\"{{.X}}\">", "javascript:x", "<a xlink:href=\"#ZlumoZ\">"},
      {"<a data-url=\"{{.X}}\">", "javascript:x", "<a data-url=\"#ZlumoZ\">"},
      {"<a href=\"{{.X}}\">", "https://example.com/a b?q=\"<x>\"",
       "<a href=\"https://example.com/a%20b?q=%22%3Cx%3E%22\">"},
      {"<a href=\"{{.X}}\">", "mailto:a@b.c", "<a href=\"mailto:a@b.c\">"},
      {"<a href=\"/p/{{.X}}\">", "../a:b?c=d&e", "<a href=\"/p/../a:b?c=d&amp;e\">"},
      {"<a href=\"/search?q={{.X}}&x=1\">", "a&b=c #d", "<a href=\"/search?q=a%26b%3Dc%20%23d&x=1\">"},
      {"<a href=\"{{.X}}{{.X}}\">", "javascript:x", "<a href=\"#ZlumoZ#ZlumoZ\">"},
      {"<a href={{.X}}>", "", "<a href=ZlumoZ>"},
      // A javascript: URL of the template's own takes no value (see the errors below), but it may branch,
      // and a value in its comment is dropped.
      {"<a href=\"javascript:{{if .X}}f(){{else}}g(){{end}}\">", "x", "<a href=\"javascript:f()\">"},
      {"<a href=\"javascript:f()/*{{.X}}*/\">", "*/alert(1)", "<a href=\"javascript:f()/**/\">"},
  };
  RunAttacks(kCases);
}

TEST(Escape, ScriptsAndEventHandlers) {
  const Attack kCases[] = {
      {"<script>var x = {{.X}};</script>", "</script><script>alert(1)</script>",
       "<script>var x =  \"\\u003c\\u002fscript\\u003e\\u003cscript\\u003ealert(1)\\u003c\\u002fscript\\u003e\" "
       ";</script>"},
      {"<script>var x = '{{.X}}';</script>", "';alert(1);//",
       "<script>var x = '\\u0027;alert(1);\\u002f\\u002f';</script>"},
      {"<script>var x = \"{{.X}}\";</script>", "\\\";alert(1);//",
       "<script>var x = \"\\\\\\u0022;alert(1);\\u002f\\u002f\";</script>"},
      {"<script>var x = \"{{.X}}\";</script>", "<!--<script>",
       "<script>var x = \"\\u003c!--\\u003cscript\\u003e\";</script>"},
      {"<script>var x = `{{.X}}`;</script>", "${alert(1)}`",
       "<script>var x = `\\u0024\\u007balert(1)\\u007d\\u0060`;</script>"},
      {"<script>var r = /{{.X}}/;</script>", "a/.*", "<script>var r = /a\\u002f\\.\\*/;</script>"},
      {"<script>var r = /{{.X}}/;</script>", "", "<script>var r = /(?:)/;</script>"},
      {"<script>// {{.X}}\nf();</script>", "\nalert(1)", "<script>// \nf();</script>"},
      {"<script type=\"\">{{.X}}</script>", "alert(1)", "<script type=\"\"> \"alert(1)\" </script>"},
      {"<script type=\"text/template\">{{.X}}</script>", "</script>",
       "<script type=\"text/template\"> \"\\u003c\\u002fscript\\u003e\" </script>"},
      {"<script>x = 1 - {{.X}}</script>", "-1", "<script>x = 1 -  \"-1\" </script>"},
      {"<button onclick=\"f({{.X}})\">", "\");alert(1);//",
       "<button onclick=\"f( &#34;\\u0022);alert(1);\\u002f\\u002f&#34; )\">"},
      {"<button onclick='f(\"{{.X}}\")'>", "x", "<button onclick='f(\"x\")'>"},
      // The handler's own &quot; is a quote to the script, so the value is escaped as string content.
      {"<button onclick=\"f(&quot;{{.X}}&quot;)\">", "+alert(1)+\"",
       "<button onclick=\"f(&quot;\\u002balert(1)\\u002b\\u0022&quot;)\">"},
      {"<button onclick={{.X}}>", "alert(1) x", "<button onclick=&#32;&#34;alert(1)&#32;x&#34;&#32;>"},
  };
  RunAttacks(kCases);
}

// Cases other engines got wrong: line terminators inside JS strings, end tags in any letter case, HTML
// comment openers inside scripts, angle brackets inside style sheets.
TEST(Escape, ScriptAndStyleEdgesThatEnginesGotWrong) {
  const Attack kCases[] = {
      {"<script>var s = '{{.X}}';</script>",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c\rd",
       "<script>var s = 'a\\u2028b\\u2029c\\rd';</script>"},
      {"<script>var s = \"</SCRIPT>{{.X}}\";</script>", "<b>", "<script>var s = \"</SCRIPT>&lt;b&gt;\";</script>"},
      {"<script>var s = '{{.X}}';</script>", "--><!--<script>",
       "<script>var s = '--\\u003e\\u003c!--\\u003cscript\\u003e';</script>"},
      {"<script>var s = '{{.X}}';</script>", "</ScRiPt >x",
       "<script>var s = '\\u003c\\u002fScRiPt \\u003ex';</script>"},
      {"<style>p { color: {{.X}} }</style>", "red</style>", "<style>p { color: ZlumoZ }</style>"},
      {"<style>p::after { content: '{{.X}}' }</style>", "</style><script>",
       "<style>p::after { content: '\\3c \\2f style\\3e \\3c script\\3e ' }</style>"},
  };
  RunAttacks(kCases);
}

// Scripts whose "/", comments and character references a naive reader gets wrong: each template puts a
// quote where a misreading would disagree with the browser on whether a string is open there, so the value
// would run as code. Read right, the value is a literal where the browser sees code and string content
// where it sees a string.
TEST(Escape, ScriptSyntaxThatDecidesTheContext) {
  const Attack kCases[] = {
      // After the condition of if, while, for or with a "/" starts a regular expression...
      {"<script>if (x) /\"/.test(s); var v = {{.X}};</script>", "alert(1)",
       "<script>if (x) /\"/.test(s); var v =  \"alert(1)\" ;</script>"},
      {"<script>while (f(a)) /\"/.test(s); var v = {{.X}};</script>", "alert(1)",
       "<script>while (f(a)) /\"/.test(s); var v =  \"alert(1)\" ;</script>"},
      // ... after any other ")", a property named like a keyword, or x++ it divides.
      {"<script>var r = f(x) /\"/; var v = \"{{.X}}\";</script>", "\"+alert(1)+\"",
       "<script>var r = f(x) /\"/; var v = \" \"\\u0022\\u002balert(1)\\u002b\\u0022\" \";</script>"},
      {"<script>var r = x.return /\"/; var v = \"{{.X}}\";</script>", "\"",
       "<script>var r = x.return /\"/; var v = \" \"\\u0022\" \";</script>"},
      {"<script>var r = x++ /\"/; var v = \"{{.X}}\";</script>", "\"",
       "<script>var r = x++ /\"/; var v = \" \"\\u0022\" \";</script>"},
      // A "/" inside a class does not end the regular expression.
      {"<script>var r = /[/\"]/; var v = {{.X}};</script>", "alert(1)",
       "<script>var r = /[/\"]/; var v =  \"alert(1)\" ;</script>"},
      {"<script>var r = /[\\]/\"]/; var v = {{.X}};</script>", "alert(1)",
       "<script>var r = /[\\]/\"]/; var v =  \"alert(1)\" ;</script>"},
      // "<!--" anywhere and "-->" first on a line begin line comments; "-->" elsewhere is x-- > y.
      {"<script><!-- \"\nvar v = {{.X}};</script>", "alert(1)", "<script><!-- \"\nvar v =  \"alert(1)\" ;</script>"},
      {"<script>\n  --> \"\nvar v = {{.X}};</script>", "alert(1)",
       "<script>\n  --> \"\nvar v =  \"alert(1)\" ;</script>"},
      {"<script>/*\n*/ --> \"\nvar v = {{.X}};</script>", "alert(1)",
       "<script>/*\n*/ --> \"\nvar v =  \"alert(1)\" ;</script>"},
      {"<script>a --> \"{{.X}}\"</script>", "\";alert(1)//",
       "<script>a --> \"\\u0022;alert(1)\\u002f\\u002f\"</script>"},
      // Handler text is decoded with the whole reference table, in any letter case, ";" or not.
      {"<button onclick=\"f(&QUOT;{{.X}}&QUOT;)\">", "\"+alert(1)+\"",
       "<button onclick=\"f(&QUOT;\\u0022\\u002balert(1)\\u002b\\u0022&QUOT;)\">"},
      {"<button onclick=\"f(&quot+{{.X}})\">", "\"+alert(1)+\"",
       "<button onclick=\"f(&quot+\\u0022\\u002balert(1)\\u002b\\u0022)\">"},
      {"<button onclick=\"f(&#x22 + {{.X}})\">", "x", "<button onclick=\"f(&#x22 + x)\">"},
      {"<button onclick=\"f(&apos;{{.X}}&apos;)\">", "'", "<button onclick=\"f(&apos;\\u0027&apos;)\">"},
      // A legacy name followed by a letter stays as written in an attribute: this is code, not a string.
      {"<button onclick=\"f(&quotx, {{.X}})\">", "v", "<button onclick=\"f(&quotx,  &#34;v&#34; )\">"},
  };
  RunAttacks(kCases);
}

// Values that would make a browser redirect to a script, or whose place in a document is not tracked.
TEST(Escape, SchemesRedirectsAndDocumentsFromData) {
  const Attack kCases[] = {
      // A scheme the template began is completed by the value only through the URL filter.
      {"<a href=\"java{{.X}}\">", "script:alert(1)", "<a href=\"java#ZlumoZ\">"},
      {"<a href=\"http{{if .X}}s{{end}}://{{.X}}/\">", "example.com", "<a href=\"https://example.com/\">"},
      {"<a href=\"{{.X}}/{{.X}}:x\">", "javascript", "<a href=\"javascript/javascript:x\">"},
      {"<a href=\"mailto:{{.X}}\">", "javascript:alert(1)", "<a href=\"mailto:javascript:alert(1)\">"},
      // The URL of a refresh redirect is filtered, wherever the template or the value puts it.
      {"<meta http-equiv=\"refresh\" content=\"0;url={{.X}}\">", "javascript:alert(1)",
       "<meta http-equiv=\"refresh\" content=\"0;url=#ZlumoZ\">"},
      {"<meta http-equiv=\"refresh\" content=\"0; URL='{{.X}}'\">", "javascript:alert(1)",
       "<meta http-equiv=\"refresh\" content=\"0; URL='#ZlumoZ'\">"},
      {"<meta content=\"5 {{.X}}\" http-equiv=\"refresh\">", "javascript:alert(1)",
       "<meta content=\"5 #ZlumoZ\" http-equiv=\"refresh\">"},
      {"<meta http-equiv=\"refresh\" content=\"{{.X}}\">", " 0; url = javascript:alert(1)",
       "<meta http-equiv=\"refresh\" content=\" 0; url = #ZlumoZ\">"},
      {"<meta http-equiv=\"refresh\" content=\"5{{.X}}\">", " javascript:alert(1)",
       "<meta http-equiv=\"refresh\" content=\"5 #ZlumoZ\">"},
      {"<meta http-equiv=\"refresh\" content=\"{{.X}}; url=/next\">", "5",
       "<meta http-equiv=\"refresh\" content=\"5; url=/next\">"},
      {"<meta http-equiv=\"refresh\" content=\"0;url={{.X}}\">", "/next?a=b c",
       "<meta http-equiv=\"refresh\" content=\"0;url=/next?a=b%20c\">"},
      {"<meta http-equiv=\"refresh\" content=\"0;url=javascript:f({{.X}})\">", "%22);alert(1);//",
       "ERROR: template: t:1: an action in a javascript: URL, whose script's result the browser may show as the "
       "page's HTML in {JS delimited by \" in <meta>}"},
      // Text that cannot be a redirect stays text.
      {"<meta name=\"description\" content=\"{{.X}}\">", "Note: 2 items, javascript: no",
       "<meta name=\"description\" content=\"Note: 2 items, javascript: no\">"},
      {"<meta name=\"viewport\" content=\"width={{.X}}\">", "device-width",
       "<meta name=\"viewport\" content=\"width=device-width\">"},
  };
  RunAttacks(kCases);
}

TEST(Escape, ScriptValuesKeepTheirKinds) {
  EXPECT_EQ(Render("<script>f({{.I32}}, {{.F}}, {{.True}}, {{.Nil}}, {{.Words}}, {{.M}});</script>"),
            "<script>f( 7 ,  1.5 ,  true ,  null ,  [\"a\",\"b\"] ,  {\"a\":1,\"b\":2} );</script>");
}

TEST(Escape, StyleSheetsAndStyleAttributes) {
  const Attack kCases[] = {
      {"<p style=\"color: {{.X}}\">", "red", "<p style=\"color: red\">"},
      {"<p style=\"color: {{.X}}\">", "expression(alert(1))", "<p style=\"color: ZlumoZ\">"},
      {"<p style=\"color: {{.X}}\">", "red;background:url(javascript:x)", "<p style=\"color: ZlumoZ\">"},
      {"<p style=\"width: {{.X}}\">", "-1.5em", "<p style=\"width: -1.5em\">"},
      {"<style>p { color: {{.X}} }</style>", "</style><script>", "<style>p { color: ZlumoZ }</style>"},
      {"<style>p { font-family: \"{{.X}}\" }</style>", "\";}</style><script>",
       "<style>p { font-family: \"\\22 \\3b \\7d \\3c \\2f style\\3e \\3c script\\3e \" }</style>"},
      {"<style>p { background: url({{.X}}) }</style>", "javascript:alert(1)",
       "<style>p { background: url(\\23 ZlumoZ) }</style>"},
      {"<p style=\"background: url('{{.X}}')\">", "a') ;x=expression(",
       "<p style=\"background: url('a\\27 \\29 \\25 20\\3b x\\3d expression\\28 ')\">"},
      {"<style>/* {{.X}} */</style>", "*/ body{}", "<style>/*  */</style>"},
  };
  RunAttacks(kCases);
}

TEST(Escape, ContextsThatCannotBeEscapedAreErrors) {
  const std::string kSchemeRefusal =
      "\":\" after an action at the start of a URL would let the printed value choose the URL scheme";
  const std::string kSrcdocRefusal = "an action in srcdoc must be the attribute's whole value";
  const std::string kSplitRefRefusal = "a character reference is split by a template action or branch";
  const std::string kJsUrlRefusal =
      "an action in a javascript: URL, whose script's result the browser may show as the page's HTML";
  const Attack kCases[] = {
      {"<{{.X}}>", "script", "ERROR: template: t:1: an action inside a tag name in {tag name}"},
      {"<a on{{.X}}=\"\">", "click", "ERROR: template: t:1: an action inside an attribute name in {attribute name}"},
      {"{{if .X}}<a href=\"{{end}}x\">", "y",
       "ERROR: template: t:1: {{if}} branches end in different contexts: {URL delimited by \"} and {text}"},
      {"<p>{{range .X}}<b{{end}}</p>", "",
       "ERROR: template: t:1: {{range}} branches end in different contexts: {text} and {tag name}"},
      {"<script>var s = `${ {{if .X}}`{{end}} }`</script>", "",
       "ERROR: template: t:1: a JS template literal inside ${ } is not supported"},
      {"<a hr{{if .X}}ef{{end}}=\"x\">", "",
       "ERROR: template: t:1: an attribute name is split by a template action or branch"},
      // A value followed by ":" would choose the URL's scheme, mailto: or javascript: alike.
      {"<a href=\"{{.X}}:{{.X}}\">", "javascript", "ERROR: template: t:1: " + kSchemeRefusal},
      {"<a href=\" {{.X}}://{{.X}}/\">", "javascript", "ERROR: template: t:1: " + kSchemeRefusal},
      {"<a href=\"{{.X}}x&#58;\">", "javascript", "ERROR: template: t:1: " + kSchemeRefusal},
      {"<a href=\"{{if .X}}{{.X}}{{end}}:x\">", "javascript", "ERROR: template: t:1: " + kSchemeRefusal},
      {"<meta http-equiv=\"refresh\" content=\"0;url={{.X}}:x\">", "javascript",
       "ERROR: template: t:1: " + kSchemeRefusal},
      // A javascript: URL's script ending with a string replaces the page with it, read as HTML; which value
      // a script ends with is not known from its text.
      {"<a href=\"javascript:{{.X}}\">", "<img src=x onerror=alert(1)>",
       "ERROR: template: t:1: " + kJsUrlRefusal + " in {JS delimited by \"}"},
      {"<a href=\"javascript:f('{{.X}}')\">", "%27);alert(1);//",
       "ERROR: template: t:1: " + kJsUrlRefusal + " in {JS single-quoted string delimited by \"}"},
      {"<iframe src=' JavaScript:x={{.X}}'></iframe>", "",
       "ERROR: template: t:1: " + kJsUrlRefusal + " in {JS delimited by '}"},
      // Inside srcdoc the markup around a value is a document of its own, whose context is not tracked.
      {"<iframe srcdoc=\"<script>{{.X}}</script>\"></iframe>", "alert(1)",
       "ERROR: template: t:1: " + kSrcdocRefusal + " in {attribute value delimited by \"}"},
      {"<iframe srcdoc=\"{{.X}}<a href='x'>\"></iframe>", "", "ERROR: template: t:1: " + kSrcdocRefusal},
      {"<iframe srcdoc={{.X}}{{.X}}></iframe>", "",
       "ERROR: template: t:1: " + kSrcdocRefusal + " in {attribute value unquoted}"},
      // A reference that an action would complete ("&#3" + "4", "&" + "#106;...") is not known in advance.
      {"<button onclick=\"f(&#34{{.X}})\">", "", "ERROR: template: t:1: " + kSplitRefRefusal},
      {"<a href=\"&{{.X}}\">", "#106;avascript:alert(1)", "ERROR: template: t:1: " + kSplitRefRefusal},
      // After "<!--" and "<script" the browser skips the next "</script>": the script would go on.
      {"<script>var s = \"<!--<script>\";</script><p>{{.X}}</p><script>x()</script>", "alert(1)",
       "ERROR: template: t:1: \"<script\" after \"<!--\" inside a script hides its end tag"},
      // The end of a block or of an object: a "/" after "}" may be either.
      {"<script>function f() {} /x/.test(s); var v = {{.X}}</script>", "",
       "ERROR: template: t:1: '/' could start a division or a regular expression"},
  };
  RunAttacks(kCases);
}

TEST(Escape, BranchesThatAgreeAreAccepted) {
  EXPECT_EQ(RenderX("<input {{if .X}}checked{{end}} value={{if .X}}{{.X}}{{end}}>", "y"), "<input checked value=y>");
  EXPECT_EQ(RenderX("<a href=\"{{if .X}}/a?b={{.X}}{{else}}/c{{end}}\">", "1 2"), "<a href=\"/a?b=1%202\">");
  EXPECT_EQ(Render("<script>var a = [{{range .Words}}{{.}},{{end}}];</script>"),
            "<script>var a = [ \"a\" , \"b\" ,];</script>");
}

TEST(Escape, OneTemplateCalledFromSeveralContexts) {
  const std::string_view tmpl =
      "{{define \"v\"}}{{.}}{{end}}"
      "<p>{{template \"v\" .X}}</p>"
      "<a href=\"{{template \"v\" .X}}\" title={{template \"v\" .X}}>"
      "<script>var v = {{template \"v\" .X}};</script>";
  EXPECT_EQ(RenderX(tmpl, "javascript:<x y>"),
            "<p>javascript:&lt;x y&gt;</p>"
            "<a href=\"#ZlumoZ\" title=javascript:&lt;x&#32;y&gt;>"
            "<script>var v =  \"javascript:\\u003cx y\\u003e\" ;</script>");
}

}  // namespace
}  // namespace platform::html_template
