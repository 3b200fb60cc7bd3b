// The closed world of the context tracker: for each kind of template shape that once let data run as
// script, the shapes it now refuses (an error naming why) or reads as the browser does, each beside a
// harmless neighbour that must still render.
#include <gtest/gtest.h>

#include "test_data.h"

namespace platform::html_template {
namespace {

using testing::Render;

struct Case {
  std::string tmpl;
  std::string x;  // bound to .X
  std::string want;
  std::string y = "";  // bound to .Y
};

void RunCases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl + " with " + c.x + " and " + c.y);
    EXPECT_EQ(Render(c.tmpl, Value(Value::Map{{"X", Value(c.x)}, {"Y", Value(c.y)}})), c.want);
  }
}

std::string Refused(std::string_view why) { return "ERROR: template: t:1: " + std::string(why); }
std::string RawText(std::string_view element) {
  return Refused("an action inside or after <" + std::string(element) +
                 ">, whose content the browser reads as raw text the escaper does not model");
}

// Elements whose content the browser reads as raw text: markup written inside them is text, so what the
// tracker would read as an attribute lands after their end tag, in a real handler.
TEST(ClosedWorld, RawTextElementsItDoesNotModel) {
  const Case kCases[] = {
      {"<xmp><p title=\"</xmp><img src=x onerror={{.X}}>\"></xmp>", "alert(1)", RawText("xmp")},
      {"<iframe><a title=\"</iframe><img src=x onerror={{.X}}>\"></iframe>", "alert(1)", RawText("iframe")},
      {"<noembed>{{.X}}</noembed>", "x", RawText("noembed")},
      {"<noframes></noframes><p>{{.X}}</p>", "x", RawText("noframes")},
      {"<noscript><p title=\"</noscript><img src=x onerror={{.X}}>\"></noscript>", "alert(1)", RawText("noscript")},
      {"<plaintext>{{.X}}", "x", RawText("plaintext")},
      {"<noscript class=\"a\" id=b>{{.X}}</noscript>", "x", RawText("noscript")},
      // Neighbours: their attributes are read as any element's, and the raw text elements it models are
      // read to their end tag.
      {"<iframe src=\"{{.X}}\" title=\"{{.X}}\"></iframe>", "javascript:alert(1)",
       "<iframe src=\"#ZlumoZ\" title=\"javascript:alert(1)\"></iframe>"},
      {"<p>xmp {{.X}}</p>", "<xmp>", "<p>xmp &lt;xmp&gt;</p>"},
      {"<textarea><p title=\"</textarea><img src=x onerror={{.X}}>\">", "alert(1)",
       "<textarea><p title=\"</textarea><img src=x onerror=&#32;&#34;alert(1)&#34;&#32;>\">"},
  };
  RunCases(kCases);
}

// svg and math content: scripts there decode references, a title holds markup, animation elements write
// other attributes, and HTML elements end it where the browser decides. Text and the attributes known to
// be plain are read; everything else is refused.
TEST(ClosedWorld, ForeignContent) {
  const std::string kElement =
      Refused("an action after a tag inside svg or math content that the escaper does not model there");
  const std::string kIntegration = Refused(
      "an action after a tag inside an svg title or desc or a math text element, whose markup the escaper does not "
      "model");
  const std::string kAttr = Refused(
      "an action in an attribute of svg or math content whose kind the escaper does not know in {attribute value "
      "delimited by \" in svg or math content}");
  const Case kCases[] = {
      {"<svg><script>var s = \"{{.X}}\";</script></svg>", "&#34;;alert(1)//", kElement},
      {"<svg><style>p { color: {{.X}} }</style></svg>", "red", kElement},
      {"<svg><title><a href=\"{{.X}}\">x</a></title></svg>", "javascript:alert(1)", kIntegration},
      {"<svg><set attributeName=\"href\" to=\"{{.X}}\"/></svg>", "javascript:alert(1)", kElement},
      {"<svg><rect to=\"{{.X}}\" values=\"a\"/></svg>", "javascript:alert(1)", kAttr},
      {"<svg><rect {{.X}}=\"1\"/></svg>", "x",
       Refused("an action printing an attribute name of svg or math content in {tag in svg or math content}")},
      {"<svg><p></p></svg><b title=\"{{.X}}\">", "x", kElement},
      {"<svg></math><p>{{.X}}</p>", "x", kElement},
      {"<math><mi><xmp>{{.X}}</xmp></mi></math>", "x", kIntegration},
      {"<svg><![CDATA[<rect x=\"]]><img src=x onerror={{.X}}>\">", "alert(1)",
       Refused("an action after a CDATA section inside svg or math content, which the escaper does not model")},
      // Neighbours: text, plain attributes, an svg title's text, and HTML again after the end tag.
      {"<svg viewBox=\"0 0 9 9\"><text x=\"1\">{{.X}}</text><title>{{.X}}</title></svg><p>{{.X}}</p>", "<b>&amp;",
       "<svg viewBox=\"0 0 9 9\"><text x=\"1\">&lt;b&gt;&amp;amp;</text><title>&lt;b&gt;&amp;amp;</title></svg>"
       "<p>&lt;b&gt;&amp;amp;</p>"},
      {"<svg><g class=\"a {{.X}}\"><rect transform=\"translate({{.X}} 0)\" aria-label=\"{{.X}}\"/></g></svg>",
       "\"><script>",
       "<svg><g class=\"a &#34;&gt;&lt;script&gt;\"><rect transform=\"translate(&#34;&gt;&lt;script&gt; 0)\" "
       "aria-label=\"&#34;&gt;&lt;script&gt;\"/></g></svg>"},
      {"<svg/><a href=\"{{.X}}\">x</a><math><mi>x</mi></math><svg><svg></svg></svg><b>{{.X}}</b>",
       "javascript:alert(1)",
       "<svg/><a href=\"#ZlumoZ\">x</a><math><mi>x</mi></math><svg><svg></svg></svg><b>javascript:alert(1)</b>"},
  };
  RunCases(kCases);
}

// Scripts the tracker used to misread: each shape puts a quote or backtick where the misreading disagrees
// with the browser on whether a string is open, so the value would run as code. Read right, the value is a
// literal; where the reading cannot be sure, the template is refused.
TEST(ClosedWorld, ScriptsItMustReadForSure) {
  const Case kCases[] = {
      // U+2028 ends a // comment: the backtick after it opens a template literal that the next line ends.
      {"<script>// x\xE2\x80\xA8 `\n`; {{.X}}; //`</script>", "alert(1)",
       "<script>// x\xE2\x80\xA8 `\n`;  \"alert(1)\" ; //`</script>"},
      // A "#!" line at the very start of a script is a comment.
      {"<script>#!'\n{{.X}}//'</script>", "alert(1)", "<script>#!'\n \"alert(1)\" //'</script>"},
      // for await (...) is a loop's head: a "/" after it starts a regular expression.
      {"<script>async function f() { for await (x of y) /'/; {{.X}}; //'\n}</script>", "alert(1)",
       "<script>async function f() { for await (x of y) /'/;  \"alert(1)\" ; //'\n}</script>"},
      // After branches that leave a line at its start and in its middle, "-->" is a comment or x-- > y.
      {"<script>{{if .X}}\n{{else}}x{{end}}--> '\n{{.X}}//'</script>", "alert(1)",
       "ERROR: template: t:2: \"-->\" where branches disagree on whether a script line starts there"},
      // Neighbours: the same markers where the reading is sure.
      {"<script>\n{{if .X}}a{{else}}b{{end}}\n--> '\nvar v = {{.X}};</script>", "alert(1)",
       "<script>\na\n--> '\nvar v =  \"alert(1)\" ;</script>"},
      {"<script>var a = 1; #!x\nvar v = '{{.X}}';</script>", "'",
       "<script>var a = 1; #!x\nvar v = '\\u0027';</script>"},
      {"<script>var s = 'a\xE2\x80\xA8{{.X}}';</script>", "'", "<script>var s = 'a\xE2\x80\xA8\\u0027';</script>"},
  };
  RunCases(kCases);
}

// A scheme the template writes in pieces (across comments, branches, references, tabs and leading
// controls) is read as the browser reads it: javascript: makes the rest a script and data: a document, which
// take no value.
TEST(ClosedWorld, SchemesWrittenInPieces) {
  const std::string kJsUrl = Refused(
      "an action in a javascript: URL, whose script's result the browser may show as the page's HTML in "
      "{JS delimited by \"");
  const Case kCases[] = {
      {"<a href=\"java{{/* */}}script:{{.X}}\">", "alert(1)", kJsUrl + "}"},
      {"<a href=\"{{if .X}}java{{else}}java{{end}}script:{{.X}}\">", "alert(1)", kJsUrl + "}"},
      {"<a href=\"java&#9;script:{{.X}}\">", "alert(1)", kJsUrl + "}"},
      {"<a href=\"&#1; JAVA&#x0A;SCRIPT:/* c */{{.X}}\">", "alert(1)", kJsUrl + "}"},
      {"<meta http-equiv=\"refresh\" content=\"0; url=java{{/**/}}script:{{.X}}\">", "alert(1)",
       kJsUrl + " in <meta>}"},
      // Branches that could each still become javascript or mailto are not joined.
      {"<a href=\"{{if .X}}java{{else}}jav{{end}}ascript:{{.X}}\">", "alert(1)",
       Refused("{{if}} branches end in different contexts: {URL delimited by \"} and {URL delimited by \"}")},
      // A data: URL's data is a document of its own: percent-escaping a value does not keep it out.
      {"<area href='data:text/html,{{.X}}'>", "<script>alert(1)</script>",
       Refused("an action in a data: URL, whose data the browser may read as a document in {URL delimited by '}")},
      {"<iframe src=\"da&#9;ta:text/html,<p>{{.X}}\"></iframe>", "x",
       Refused("an action in a data: URL, whose data the browser may read as a document in {URL delimited by \"}")},
      // Neighbours: schemes that are none of those, and paths that only look like one.
      {"<a href=\"{{if .Y}}https{{else}}http{{end}}://example.com/{{.X}}\">", "a b",
       "<a href=\"http://example.com/a%20b\">"},
      {"<a href=\"java/script:{{.X}}\">", "javascript:alert(1)", "<a href=\"java/script:javascript:alert(1)\">"},
      {"<a href=\"/data:text/html,{{.X}}\">", "<b>", "<a href=\"/data:text/html,%3Cb%3E\">"},
  };
  RunCases(kCases);
}

// Data that would complete a construct the template began: "<!--", "<script" or "</script" in a script, a
// redirect's URL in a refresh content, header fields in a mailto: address.
TEST(ClosedWorld, DataCompletingAConstruct) {
  const Case kCases[] = {
      {"<script>var s = \"<!-{{.X}}<script>\";</script>", "-", "<script>var s = \"<!-\\u002d<script>\";</script>"},
      {"<script>var s = '<scrip{{.X}}';</script>", "t>", "<script>var s = '<scrip\\u0074\\u003e';</script>"},
      {"<script>var r = /[</scrip{{.X}}]/;</script>", "t", "<script>var r = /[</scrip\\u0074]/;</script>"},
      {"<script>var s = \"</SCRIP{{.X}}\";</script>", "T x", "<script>var s = \"</SCRIP\\u0054 x\";</script>"},
      // Template text that completes it around an empty value counts too.
      {"<script>var s = \"<!-{{if .X}}{{end}}-<script>\";</script>", "",
       Refused("\"<script\" after \"<!--\" inside a script hides its end tag")},
      {"<title>a</tit{{.X}}</title>", "le x",
       Refused("an action right after \"</tit\" could complete the element's end tag in {RCDATA in <title>}")},
      // After a printed value in a refresh content the rest is a URL whose scheme that value may have begun.
      {"<meta http-equiv=\"refresh\" content=\"{{.X}}{{.Y}}\">", "0;url=javascript",
       "<meta http-equiv=\"refresh\" content=\"0;url=javascript#ZlumoZ\">", ":alert(1)"},
      {"<meta http-equiv=\"refresh\" content=\"{{.X}}:{{.Y}}\">", "0;url=javascript",
       Refused("\":\" after an action at the start of a URL would let the printed value choose the URL scheme"),
       "alert(1)"},
      // The address of a mailto: URL stays one address.
      {"<a href=\"mailto:{{.X}}\">", "a@b.example?bcc=x@y.example&cc=z#f",
       "<a href=\"mailto:a@b.example%3Fbcc=x@y.example%26cc=z%23f\">"},
      {"<a href=\"mailto:&{{.X}}\">", "quest;bcc=x@y.example",
       Refused("a character reference is split by a template action or branch")},
      // Neighbours: the same places where nothing can be completed.
      {"<script>var s = \"a-{{.X}}\";</script>", "-x", "<script>var s = \"a--x\";</script>"},
      {"<script>var s = \"a<b {{.X}}\";</script>", "script", "<script>var s = \"a<b script\";</script>"},
      {"<meta http-equiv=\"refresh\" content=\"{{.X}}; url=/next?a={{.Y}}\">", "5",
       "<meta http-equiv=\"refresh\" content=\"5; url=/next?a=b%20c\">", "b c"},
      {"<a href=\"mailto:{{.X}}?subject={{.Y}}\">", "a@b.example", "<a href=\"mailto:a@b.example?subject=a%26b\">",
       "a&b"},
  };
  RunCases(kCases);
}

}  // namespace
}  // namespace platform::html_template
