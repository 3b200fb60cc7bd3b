/*
 * Checks how the mail settings are read from the environment and how a letter template becomes a
 * delivered message. The settings tests set variables for one scope at a time and compare what the
 * reader makes of them. The service tests write letters into a temporary directory and fix the
 * clock and the Message-ID token, so that whole messages can be compared, line ends included.
 * Delivery goes to a scripted peer that records what it receives, and once to an aiosmtpd server
 * over STARTTLS with a login. Bad templates and header texts have to fail before a connection is
 * made.
 */
#include "lumo/email/email_service.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "tests/support/smtp_test_support.h"

namespace lumo::email {
namespace {

using ::lumo::email::testing::AiosmtpdServer;
using ::lumo::email::testing::ScriptedSmtpPeer;
using ::lumo::email::testing::StandardScript;
using ::lumo::email::testing::TestCa;
using ::platform::html_template::Value;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// A status has an error only when it failed, so success gets a text of its own and one comparison
// covers both outcomes.
std::string ErrorText(const platform::Status& st) { return st ? std::string("<ok>") : st.error().message(); }

// ScopedEnv sets (or, with nullptr, unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The key is kept as a pointer and used again in the destructor, so it must outlive the object;
  // the callers pass literals. An empty value is set as such, which is not the same as unset.
  ScopedEnv(const char* key, const char* value) : key_(key) {
    if (value == nullptr) {
      unsetenv(key);
    } else {
      setenv(key, value, 1);
    }
  }
  // Leaves the variable unset, whatever it held before the object was made.
  ~ScopedEnv() { unsetenv(key_); }

 private:
  const char* key_;
};

// The whole text must be a decimal number that fits in 64 bits, with at most one sign, or the port
// is 25. Its range as a port is not checked here: 70000 and -5 come through unchanged, and
// dialling is what refuses such a number.
TEST(EmailSettingsTest, PortFromEnvironment) {
  struct Case {
    const char* value;
    std::int64_t port;
  };
  // Blanks on either side count as a bad number. One step beyond either end of the 64-bit range
  // gives 25 and is not clamped, while INT64_MAX and INT64_MIN themselves are taken.
  const Case cases[] = {
      {nullptr, 25},
      {"", 25},
      {"abc", 25},
      {" 587", 25},
      {"587 ", 25},
      {"5x87", 25},
      {"+", 25},
      {"+-5", 25},
      {"587", 587},
      {"+587", 587},
      {"-5", -5},
      {"0", 0},
      {"70000", 70000},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 25},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", 25},
  };
  for (const Case& c : cases) {
    // The trace needs a text, and the unset case has a null pointer.
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    ScopedEnv env("SMTP_PORT", c.value);
    EXPECT_EQ(EmailSettingsFromEnvironment().smtp.SMTPPort, c.port);
  }
}

// Host, user, password and sender keep their blanks, while the blind copies and time limits are
// parsed and fall back to defaults. The inner block ends the first set of variables, so the second
// half sees them unset.
TEST(EmailSettingsTest, TextsTakenUnchangedAndOwnSettingsWithDefaults) {
  {
    ScopedEnv host("SMTP_HOST", " mail.example.com ");
    ScopedEnv user("SMTP_USER", "quotes");
    ScopedEnv pass("SMTP_PASS", " s3cret ");
    ScopedEnv from("SMTP_FROM", "Quotes <quotes@lumo.test>");
    // Split at the commas this gives four parts, two of them empty. The empty ones are dropped and
    // the others trimmed, which leaves two addresses.
    ScopedEnv bcc("SMTP_BCC", " one@lumo.test,, two@lumo.test ,");
    ScopedEnv connect("SMTP_CONNECT_TIMEOUT", "7");
    // Zero and a fraction are not accepted as a number of seconds, so both limits below keep their
    // defaults.
    ScopedEnv reply("SMTP_REPLY_TIMEOUT", "0");
    ScopedEnv data("SMTP_DATA_TIMEOUT", "1.5");
    const EmailSettings s = EmailSettingsFromEnvironment();
    EXPECT_EQ(s.smtp.SMTPHost, " mail.example.com ");
    EXPECT_EQ(s.smtp.Username, "quotes");
    EXPECT_EQ(s.smtp.Password, " s3cret ");
    EXPECT_EQ(s.smtp.FromAddress, "Quotes <quotes@lumo.test>");
    EXPECT_THAT(s.internal_bccs, ElementsAre("one@lumo.test", "two@lumo.test"));
    EXPECT_EQ(s.timeouts.connect, std::chrono::seconds(7));
    EXPECT_EQ(s.timeouts.reply, SmtpTimeouts{}.reply);
    EXPECT_EQ(s.timeouts.data, SmtpTimeouts{}.data);
  }
  // A list without a single address counts as no list, and the default addresses apply.
  ScopedEnv bcc("SMTP_BCC", " , ");
  const EmailSettings s = EmailSettingsFromEnvironment();
  EXPECT_EQ(s.smtp.SMTPHost, "");
  EXPECT_EQ(s.smtp.FromAddress, "");
  EXPECT_EQ(s.internal_bccs, DefaultInternalBccs());
  EXPECT_EQ(s.internal_bccs.size(), 2u);
  EXPECT_EQ(s.timeouts.connect, std::chrono::seconds(30));
  EXPECT_EQ(s.timeouts.reply, std::chrono::minutes(5));
  EXPECT_EQ(s.timeouts.data, std::chrono::minutes(10));
}

TEST(JoinAddressesTest, CommaAndBlank) {
  EXPECT_EQ(joinAddresses({}), "");
  EXPECT_EQ(joinAddresses({"a@x"}), "a@x");
  // The separator goes before each element but the first, and an empty element is not skipped,
  // hence the trailing comma and blank.
  EXPECT_EQ(joinAddresses({"a@x", "b@y", ""}), "a@x, b@y, ");
}

TEST(MessageStampTest, DateInItsOwnOffsetAndRandomTokens) {
  // Gives the same instant, 23:05:09 UTC on 3 January 2027, a different offset each time. Only the
  // way it is written may change.
  const auto at = [](std::chrono::minutes offset) {
    return platform::Timestamp(platform::Timestamp::FromUtc(date::year{2027} / 1 / 3, 23h, 5min, 9s).instant(), offset);
  };
  // 23:05 plus 11 hours passes midnight, so the weekday and the day must move along with the hour.
  EXPECT_EQ(FormatMessageDate(at(11h)), "Mon, 04 Jan 2027 10:05:09 +1100");
  // 23:05 less 3 hours 30 minutes is 19:35. The minutes of a negative offset have to be written as
  // 30, with the sign in front of the whole.
  EXPECT_EQ(FormatMessageDate(at(-3h - 30min)), "Sun, 03 Jan 2027 19:35:09 -0330");
  EXPECT_EQ(FormatMessageDate(at(0min)), "Sun, 03 Jan 2027 23:05:09 +0000");
  const std::string first = RandomMessageIdToken();
  EXPECT_THAT(first, MatchesRegex("[0-9a-f]{32}"));
  EXPECT_NE(first, RandomMessageIdToken());
}

// EmailServiceTest writes letters into a template directory of its own.
class EmailServiceTest : public ::testing::Test {
 protected:
  EmailServiceTest() {
    std::string dir = (std::filesystem::temp_directory_path() / "lumo-letters-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable buffer that ends with them.
    dir_ = mkdtemp(dir.data());
    settings_.template_dir = dir_.string();
    settings_.smtp = {.SMTPHost = "127.0.0.1", .SMTPPort = 0, .FromAddress = "quotes@lumo.test"};
    settings_.internal_bccs = {"office@lumo.test", "archive@lumo.test"};
    // The settings point at the fixture's clock, so a service built from them must not be used
    // after the fixture is gone.
    settings_.clock = &clock_;
    settings_.message_id_token = [] { return std::string("0123abcd"); };
  }
  ~EmailServiceTest() override { std::filesystem::remove_all(dir_); }

  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // service reads it. An existing letter is replaced.
  void WriteLetter(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  // 08:00:05 in Sydney's summer, 11 hours ahead of UTC.
  const platform::FixedClock clock_{
      platform::Timestamp(platform::Timestamp::FromUtc(date::year{2026} / 12 / 15, 21h, 0min, 5s).instant(), 11h)};
  std::filesystem::path dir_;
  EmailSettings settings_;
  // The customer's name holds characters that HTML must escape, which shows whether the template
  // engine did so.
  const Value data_{Value::Map{{"CustomerName", Value("<Ann & Co>")}, {"QuoteRef", Value("Q-17")}}};
};

// The envelope names the recipient, the copies, the internal blind copies and then the caller's
// blind copies, in that order. The blind copies appear in RCPT commands but in no header.
TEST_F(EmailServiceTest, ComposesRendersAndDeliversToTheEnvelope) {
  WriteLetter("letter.html", "<p>Dear {{.CustomerName}},</p>\n<p>Quote {{.QuoteRef}}</p>\n");
  ScriptedSmtpPeer peer(StandardScript({}), std::nullopt);
  // The port is known once the peer listens, so it is filled in before the service is built.
  settings_.smtp.SMTPPort = peer.port();
  const EmailService service(settings_);

  EXPECT_EQ(ErrorText(service.SendTemplateEmail("ann@customer.test", "Grüße: Quote Q-17", "letter.html", data_,
                                                {"cc1@customer.test", "cc2@customer.test"}, {"extra@lumo.test"})),
            "<ok>");
  // 21:00:05 UTC plus 11 hours is 08:00:05 on the next day, a Wednesday. The letter's line feeds
  // arrive as CR LF.
  EXPECT_THAT(
      peer.Transcript(0),
      ElementsAre("EHLO localhost", "MAIL FROM:<quotes@lumo.test>", "RCPT TO:<ann@customer.test>",
                  "RCPT TO:<cc1@customer.test>", "RCPT TO:<cc2@customer.test>", "RCPT TO:<office@lumo.test>",
                  "RCPT TO:<archive@lumo.test>", "RCPT TO:<extra@lumo.test>", "DATA",
                  "From: quotes@lumo.test\r\nTo: ann@customer.test\r\nCc: cc1@customer.test, cc2@customer.test\r\n"
                  "Subject: Grüße: Quote Q-17\r\nDate: Wed, 16 Dec 2026 08:00:05 +1100\r\n"
                  "Message-ID: <0123abcd@lumo.test>\r\nMIME-Version: 1.0\r\n"
                  "Content-Type: text/html; charset=\"UTF-8\"\r\n\r\n"
                  "<p>Dear &lt;Ann &amp; Co&gt;,</p>\r\n<p>Quote Q-17</p>\r\n",
                  "QUIT"));

  // The reminder run's shape: no copies, so no Cc line and three recipients. The file is read again,
  // so the edit shows.
  WriteLetter("letter.html", "<p>Edited for {{.QuoteRef}}</p>");
  EXPECT_EQ(ErrorText(service.SendTemplateEmail("ann@customer.test", "Hi", "letter.html", data_, {}, {})), "<ok>");
  // The second send is a connection of its own, hence transcript 1. This letter has no final line
  // end, and one is added.
  EXPECT_THAT(peer.Transcript(1),
              ElementsAre("EHLO localhost", "MAIL FROM:<quotes@lumo.test>", "RCPT TO:<ann@customer.test>",
                          "RCPT TO:<office@lumo.test>", "RCPT TO:<archive@lumo.test>", "DATA",
                          "From: quotes@lumo.test\r\nTo: ann@customer.test\r\nSubject: Hi\r\n"
                          "Date: Wed, 16 Dec 2026 08:00:05 +1100\r\nMessage-ID: <0123abcd@lumo.test>\r\n"
                          "MIME-Version: 1.0\r\n"
                          "Content-Type: text/html; charset=\"UTF-8\"\r\n\r\n<p>Edited for Q-17</p>\r\n",
                          "QUIT"));
}

TEST_F(EmailServiceTest, RefusedBeforeAnyConnection) {
  // Nothing listens on port 0, so reaching the server would show as "failed to dial SMTP server".
  WriteLetter("letter.html", "<p>{{.QuoteRef}}</p>");
  WriteLetter("broken.html", "<p>{{.QuoteRef</p>");
  WriteLetter("field.html", "<p>{{.QuoteRef.Number}}</p>");
  struct Case {
    const char* name;
    std::string to, subject, letter;
    std::vector<std::string> ccs, bccs;
    std::string error;  // the error text starts with this
  };
  // A missing file and a syntax error fail while parsing, a field of a text only while executing.
  // The NUL case passes its length of 5, because a plain literal would end at the NUL. A blind
  // copy has no header, so its error speaks of a recipient address.
  const Case cases[] = {
      {"no such file",
       "ann@x",
       "Hi",
       "nope.html",
       {},
       {},
       "failed to parse template: open " + (dir_ / "nope.html").string() + ": no such file or directory"},
      {"syntax error", "ann@x", "Hi", "broken.html", {}, {}, "failed to parse template: template: broken.html:1:"},
      {"field of a text", "ann@x", "Hi", "field.html", {}, {}, "failed to execute template: template: field.html:1:"},
      {"subject with a line break",
       "ann@x",
       "Hi\r\nBcc: thief@evil.test",
       "letter.html",
       {},
       {},
       "invalid Subject header: contains CR, LF or NUL"},
      {"recipient with a line break",
       "ann@x\nBcc: thief@evil.test",
       "Hi",
       "letter.html",
       {},
       {},
       "invalid To header: contains CR, LF or NUL"},
      {"copy with a NUL",
       "ann@x",
       "Hi",
       "letter.html",
       {std::string("b@x\0c", 5)},
       {},
       "invalid Cc header: contains CR, LF or NUL"},
      {"blind copy with a CR",
       "ann@x",
       "Hi",
       "letter.html",
       {},
       {"b@x\r"},
       "invalid recipient address: contains CR, LF or NUL"},
  };
  const EmailService service(settings_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::Status st = service.SendTemplateEmail(c.to, c.subject, c.letter, data_, c.ccs, c.bccs);
    EXPECT_THAT(ErrorText(st), StartsWith(c.error));
  }
  settings_.smtp.FromAddress = "quotes@lumo.test\nBcc: thief@evil.test";
  const platform::Status st = EmailService(settings_).SendTemplateEmail("ann@x", "Hi", "letter.html", data_, {}, {});
  EXPECT_EQ(ErrorText(st), "invalid From header: contains CR, LF or NUL");
  // The cause can also be recognised by identity through the added text. Testing st first keeps
  // error() from being called on a success.
  EXPECT_TRUE(!st && platform::Is(st.error(), kErrLineBreakInHeader));
}

TEST_F(EmailServiceTest, MessageIdNamesTheSendersDomain) {
  WriteLetter("letter.html", "<p>{{.QuoteRef}}</p>");
  // The domain is what follows the @ of the sender; with an empty sender it is localhost.
  for (const auto& [from, id] :
       {std::pair{"quotes@mail.lumo.test", "<0123abcd@mail.lumo.test>"}, std::pair{"", "<0123abcd@localhost>"}}) {
    settings_.smtp.FromAddress = from;
    // Composing alone opens no connection, so no peer is needed.
    const auto composed = EmailService(settings_).ComposeTemplateEmail("ann@x", "Hi", "letter.html", data_, {}, {});
    ASSERT_TRUE(composed.has_value());
    // The line breaks on both sides make the match cover the whole header line.
    EXPECT_THAT(composed->message, ::testing::HasSubstr(fmt::format("\r\nMessage-ID: {}\r\n", id)));
  }
}

TEST_F(EmailServiceTest, AiosmtpdReceivesTheComposedMessageOverStartTlsWithLogin) {
  TestCa ca;
  // The server's certificate comes from this test's own CA, so the handshake succeeds only if that
  // CA is trusted when the service loads its roots.
  setenv("SSL_CERT_FILE", ca.ca_file().c_str(), 1);
  AiosmtpdServer server({.tls = ca.Issue("sink", "DNS:localhost"), .user = "quotes", .password = "pa55"});
  settings_.smtp = {.SMTPHost = "localhost",
                    .SMTPPort = server.port(),
                    .Username = "quotes",
                    .Password = "pa55",
                    .FromAddress = "quotes@lumo.test"};
  // The lone dot in the letter would end the message if it were sent as it is. It has to be
  // doubled on the way, and the server takes the extra dot off again.
  WriteLetter("first_reminder.html", "<p>Dear {{.CustomerName}},</p>\n.\n<p>Quote {{.QuoteRef}} expires soon.</p>");
  const platform::Status st = EmailService(settings_).SendTemplateEmail(
      "ann@customer.test", "Reminder: Quote Q-17 Expires Soon", "first_reminder.html", data_, {}, {});
  // Unset before the checks, because a failing ASSERT leaves the test at once.
  unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(ErrorText(st), "<ok>");
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].login, "quotes");
  EXPECT_EQ(messages[0].mail_from, "quotes@lumo.test");
  EXPECT_THAT(messages[0].rcpt_tos, ElementsAre("ann@customer.test", "office@lumo.test", "archive@lumo.test"));
  EXPECT_EQ(messages[0].data,
            "From: quotes@lumo.test\r\nTo: ann@customer.test\r\nSubject: Reminder: Quote Q-17 Expires Soon\r\n"
            "Date: Wed, 16 Dec 2026 08:00:05 +1100\r\nMessage-ID: <0123abcd@lumo.test>\r\nMIME-Version: "
            "1.0\r\nContent-Type: text/html; charset=\"UTF-8\"\r\n\r\n"
            "<p>Dear &lt;Ann &amp; Co&gt;,</p>\r\n.\r\n<p>Quote Q-17 expires soon.</p>\r\n");
}

}  // namespace
}  // namespace lumo::email
