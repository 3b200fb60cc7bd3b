/*
 * Drives SendMail through whole SMTP sessions and checks the error text, the bytes sent and the
 * failure stage counted. Most tests give a scripted peer its replies in order, beginning with the
 * greeting, and then compare its transcript, which shows both what was sent and where the client
 * stopped. Send fills in short time limits and trust settings that are loaded once, while the
 * STARTTLS tests load their own after choosing a CA. Two tests use an aiosmtpd server to see what
 * a receiver makes of the data. Timeouts, cancellation and withheld credentials are part of the
 * contract tested here.
 */
#include "lumo/email/smtp_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "platform/net/conn.h"
#include "tests/support/smtp_test_support.h"

namespace lumo::email {
namespace {

using ::lumo::email::testing::AiosmtpdServer;
using ::lumo::email::testing::kHangUp;
using ::lumo::email::testing::kSilent;
using ::lumo::email::testing::ScriptedSmtpPeer;
using ::lumo::email::testing::StandardScript;
using ::lumo::email::testing::TestCa;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

using Script = std::vector<std::string>;

const std::vector<std::string> kThree = {"ann@customer.test", "bob@customer.test", "cat@customer.test"};
const std::string kMessage = "Subject: x\r\n\r\nbody\r\n";
// The login line below and the Base64 texts in the login cases are derived from this password and
// have to change with it.
const std::string kPassword = "pa55-word";
// base64("\0quotes\0pa55-word")
const std::string kAuthLine = "AUTH PLAIN AHF1b3RlcwBwYTU1LXdvcmQ=";

// The host is the name the client is given, which decides whether it counts as local and what the
// certificate must match. The peer may listen on another address, as the login cases do with
// localhost and 127.0.0.1.
SmtpSettings Settings(const ScriptedSmtpPeer& peer, std::string host = "127.0.0.1") {
  return {.SMTPHost = std::move(host), .SMTPPort = peer.port(), .FromAddress = "quotes@lumo.test"};
}

// Works on its own copy, so the settings passed in stay without a login.
SmtpSettings WithLogin(SmtpSettings s, std::string user = "quotes", std::string password = kPassword) {
  s.Username = std::move(user);
  s.Password = std::move(password);
  return s;
}

// Five seconds for each limit: ample for a local peer, yet a session that hangs still ends.
const SmtpTimeouts kQuick{std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::seconds(5)};

std::string ErrorText(const platform::Status& st) { return st ? std::string("<ok>") : st.error().message(); }

// The trust settings are read once per test process; tests that do STARTTLS pass settings of their own,
// read after they chose the roots to trust.
const platform::net::TlsClientConfig& DefaultTls() {
  // The static keeps the configuration alive for the reference returned, and a later change of
  // SSL_CERT_FILE does not reach it.
  static const auto tls = platform::net::TlsClientConfig::Load();
  return *tls;
}

platform::Status Send(const SmtpSettings& s, const std::vector<std::string>& to = kThree,
                      const std::string& message = kMessage, const SmtpTimeouts& timeouts = kQuick,
                      const platform::net::TlsClientConfig& tls = DefaultTls()) {
  return SendMail(platform::Context::Background(), s, timeouts, tls, to, message);
}

// Counted lists the stage of every failure counted in `failures`, once per failure.
std::vector<std::string_view> Counted(const SmtpFailures& failures) {
  std::vector<std::string_view> stages;
  for (std::size_t i = 0; i < kSmtpStageNames.size(); ++i) {
    // This insert adds as many copies of the name as the stage has failures, so a stage counted
    // twice appears twice and one without failures not at all. The names are indexed by the
    // stage's enum value.
    stages.insert(stages.end(), failures.Value(static_cast<SmtpStage>(i)), kSmtpStageNames[i]);
  }
  return stages;
}

TEST(SmtpSessionTest, PlainPathDeliversWithDataTransparency) {
  // STARTTLS is announced but, without credentials, never used.
  ScriptedSmtpPeer peer({"220 mx.test ready", "250-mx.test\n250-8BITMIME\n250-SMTPUTF8\n250 STARTTLS", "250 sender ok",
                         "250 ok", "251 will forward", "259 odd but accepted", "354 go on", "250 queued", "221 bye"});
  // Holds each kind of line end and a missing last one. A lone LF and a lone CR both become CR LF,
  // a leading dot is doubled, so "..two" is sent as "...two", and the last line gets its end.
  const std::string message = "Subject: x\r\n\r\nline one\n.dot line\r\n..two\rstill\nno end";
  EXPECT_EQ(ErrorText(Send(Settings(peer), kThree, message)), "<ok>");
  // The two parameters of MAIL follow the extensions announced. The replies 251 and 259 to RCPT
  // are accepted like 250.
  EXPECT_THAT(peer.Transcript(),
              ElementsAre("EHLO localhost", "MAIL FROM:<quotes@lumo.test> BODY=8BITMIME SMTPUTF8",
                          "RCPT TO:<ann@customer.test>", "RCPT TO:<bob@customer.test>", "RCPT TO:<cat@customer.test>",
                          "DATA", "Subject: x\r\n\r\nline one\r\n..dot line\r\n...two\r\nstill\r\nno end\r\n", "QUIT"));
}

TEST(SmtpSessionTest, HelloAndExtensions) {
  struct Case {
    const char* name;
    Script hello;  // greeting and the replies to the hello exchange
    std::vector<std::string> sent;
  };
  // A parameter is sent only for an extension announced in exactly this spelling. After the
  // fallback to HELO there are no extensions, so MAIL stands alone.
  const Case cases[] = {
      {"only 8BITMIME", {"220 hi", "250-mx\n250 8BITMIME"}, {"EHLO localhost", "MAIL FROM:<> BODY=8BITMIME"}},
      {"only SMTPUTF8", {"220 hi", "250-mx\n250 SMTPUTF8"}, {"EHLO localhost", "MAIL FROM:<> SMTPUTF8"}},
      {"keywords count only in capitals",
       {"220 hi", "250-mx\n250-8bitmime\n250 Smtputf8"},
       {"EHLO localhost", "MAIL FROM:<>"}},
      {"EHLO refused, HELO accepted",
       {"220 hi", "502 no EHLO", "250 hello"},
       {"EHLO localhost", "HELO localhost", "MAIL FROM:<>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script = c.hello;
    // The replies common to all cases, in order: to MAIL, RCPT, DATA, the message and QUIT.
    script.insert(script.end(), {"250 ok", "250 ok", "354 go", "250 queued", "221 bye"});
    ScriptedSmtpPeer peer(script);
    SmtpSettings s = Settings(peer);
    // An empty sender is sent as the empty path <>, which is how SMTP names no sender.
    s.FromAddress = "";
    EXPECT_EQ(ErrorText(Send(s, {"ann@customer.test"})), "<ok>");
    std::vector<std::string> want = c.sent;
    want.insert(want.end(), {"RCPT TO:<ann@customer.test>", "DATA", kMessage, "QUIT"});
    EXPECT_THAT(peer.Transcript(), ElementsAreArray(want));
  }
}

// Lets the session fail one step later in each case. The transcript has to end with the command
// that failed, with no QUIT after it, and the failure is counted once.
TEST(SmtpSessionTest, EachFailingStepHasItsMessage) {
  struct Case {
    const char* name;
    Script script;
    std::string error;
    std::vector<std::string> sent;
    SmtpStage stage;  // the one failure counted
  };
  const std::vector<std::string> to_data = {"EHLO localhost",
                                            "MAIL FROM:<quotes@lumo.test>",
                                            "RCPT TO:<ann@customer.test>",
                                            "RCPT TO:<bob@customer.test>",
                                            "RCPT TO:<cat@customer.test>",
                                            "DATA"};
  // Seven replies for the six commands of to_data, because the greeting answers no command.
  const Script ok_to_data = {"220 hi", "250 mx", "250 ok", "250 ok", "250 ok", "250 ok", "354 go"};
  auto plus = [](Script a, const Script& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The hello is reported as a failure to set the sender, since it surfaces in that step, but it
  // is counted as its own stage. A refusal of DATA and a refusal of the message share one stage. A
  // multi-line reply is joined with line feeds and shows its code once. A bad answer to QUIT is an
  // error even though the message was already queued.
  const Case cases[] = {
      {"greeting refused",
       {"554 no service for you"},
       "failed to dial SMTP server: 554 no service for you",
       {},
       SmtpStage::kGreeting},
      {"malformed greeting",
       {"hello there"},
       "failed to dial SMTP server: smtp: malformed reply line \"hello there\"",
       {},
       SmtpStage::kGreeting},
      {"hello refused both ways",
       {"220 hi", "500 what", "501 nope"},
       "failed to set from address: 501 nope",
       {"EHLO localhost", "HELO localhost"},
       SmtpStage::kEhlo},
      {"sender refused, multi-line",
       {"220 hi", "250 mx", "550-sender\n550 rejected"},
       "failed to set from address: 550 sender\nrejected",
       {"EHLO localhost", "MAIL FROM:<quotes@lumo.test>"},
       SmtpStage::kMail},
      {"server hangs up",
       {"220 hi", "250 mx", std::string(kHangUp)},
       "failed to set from address: smtp: connection closed by the server",
       {"EHLO localhost", "MAIL FROM:<quotes@lumo.test>"},
       SmtpStage::kMail},
      {"second of three recipients refused",
       {"220 hi", "250 mx", "250 ok", "250 ok", "550 5.1.1 no such user"},
       "failed to add recipient bob@customer.test: 550 5.1.1 no such user",
       {"EHLO localhost", "MAIL FROM:<quotes@lumo.test>", "RCPT TO:<ann@customer.test>", "RCPT TO:<bob@customer.test>"},
       SmtpStage::kRcpt},
      {"DATA refused",
       {"220 hi", "250 mx", "250 ok", "250 ok", "250 ok", "250 ok", "451 try later"},
       "failed to get data writer: 451 try later",
       to_data,
       SmtpStage::kData},
      {"message refused", plus(ok_to_data, {"552 too big"}), "failed to close writer: 552 too big",
       plus(to_data, {kMessage}), SmtpStage::kData},
      {"QUIT not answered with 221", plus(ok_to_data, {"250 queued", "250 bye"}), "250 bye",
       plus(to_data, {kMessage, "QUIT"}), SmtpStage::kQuit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpPeer peer(c.script);
    SmtpFailures failures;
    // Calls SendMail directly, because Send has no way to pass the failure counts.
    EXPECT_EQ(ErrorText(SendMail(platform::Context::Background(), Settings(peer), kQuick, DefaultTls(), kThree,
                                 kMessage, &failures)),
              c.error);
    EXPECT_THAT(peer.Transcript(), ElementsAreArray(c.sent));
    // Exactly one entry: a second stage, or the same one counted twice, fails.
    EXPECT_THAT(Counted(failures), ElementsAre(kSmtpStageNames[static_cast<std::size_t>(c.stage)]));
  }
}

TEST(SmtpSessionTest, AddressesWithLineBreaksAreNeverSent) {
  ScriptedSmtpPeer peer({"220 hi", "250 mx", "250 ok", "250 ok"});
  SmtpSettings s = Settings(peer);
  s.FromAddress = "a@x\r\nRCPT TO:<evil@x>";
  EXPECT_EQ(ErrorText(Send(s)), "failed to set from address: smtp: A line must not contain CR or LF");
  // The sender is checked before anything is sent, so the peer saw a connection without even an
  // EHLO.
  EXPECT_THAT(peer.Transcript(0), ElementsAre());

  const platform::Status st = Send(Settings(peer), {"ann@customer.test", "b@x\nDATA"});
  EXPECT_EQ(ErrorText(st), "failed to add recipient b@x\nDATA: smtp: A line must not contain CR or LF");
  // The cause stays recognisable by identity behind the text that names the recipient.
  EXPECT_TRUE(platform::Is(st.error(), kErrLineBreakInAddress));
  // A second connection, hence transcript 1. The bad recipient is found when its turn comes, after
  // the first one was accepted, and its RCPT is never written.
  EXPECT_THAT(peer.Transcript(1),
              ElementsAre("EHLO localhost", "MAIL FROM:<quotes@lumo.test>", "RCPT TO:<ann@customer.test>"));
}

TEST(SmtpSessionTest, DialFailures) {
  std::int64_t closed_port = 0;
  {
    // This peer is there to obtain a free port. It stops listening at the end of the block, so
    // dialling the port afterwards is refused.
    ScriptedSmtpPeer gone({"220 hi"});
    closed_port = gone.port();
  }
  SmtpSettings s{.SMTPHost = "127.0.0.1", .SMTPPort = closed_port};
  EXPECT_EQ(ErrorText(Send(s)),
            "failed to dial SMTP server: dial tcp 127.0.0.1:" + std::to_string(closed_port) + ": Connection refused");
  // Above 65535, so it is refused as a port number and not as a failed connection.
  s.SMTPPort = 70000;
  EXPECT_EQ(ErrorText(Send(s)), "failed to dial SMTP server: dial tcp 127.0.0.1:70000: invalid port \"70000\"");
}

// The stages before the sender is named: a failed hello counts as such whichever step reports it, and a
// login refused before AUTH is sent counts as the login's, not as the goodbye that follows it.
TEST(SmtpSessionTest, FailuresOnTheWayToTheLoginAreCountedByStage) {
  struct Case {
    const char* name;
    std::string host;  // where the peer listens: 127.0.0.2 is not a local name
    Script script;
    SmtpStage stage;
  };
  // Each script stops at the reply that matters. In the last case "500 no" answers the QUIT sent
  // after the credentials were withheld, and that second failure must not be counted.
  const Case cases[] = {
      {"STARTTLS refused",
       "127.0.0.1",
       {"220 hi", "250-mx\n250 STARTTLS", "454 TLS not available"},
       SmtpStage::kStartTls},
      {"hello refused both ways", "127.0.0.1", {"220 hi", "500 no", "500 no"}, SmtpStage::kEhlo},
      {"credentials refused",
       "127.0.0.1",
       {"220 hi", "250 mx", "535 no", "501 cancelled", "221 bye"},
       SmtpStage::kAuth},
      {"credentials withheld, then a goodbye refused", "127.0.0.2", {"220 hi", "250 mx", "500 no"}, SmtpStage::kAuth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpPeer peer(c.script, std::nullopt, c.host);
    SmtpFailures failures;
    EXPECT_FALSE(SendMail(platform::Context::Background(), WithLogin(Settings(peer, c.host)), kQuick, DefaultTls(),
                          {"ann@customer.test"}, kMessage, &failures));
    EXPECT_THAT(Counted(failures), ElementsAre(kSmtpStageNames[static_cast<std::size_t>(c.stage)]));
  }

  std::int64_t closed_port = 0;
  {
    ScriptedSmtpPeer gone({"220 hi"});
    closed_port = gone.port();
  }
  SmtpFailures failures;
  // No reply can have failed here, so the count belongs to the connect stage and not to the
  // greeting.
  EXPECT_FALSE(SendMail(platform::Context::Background(), {.SMTPHost = "127.0.0.1", .SMTPPort = closed_port}, kQuick,
                        DefaultTls(), {"ann@customer.test"}, kMessage, &failures));
  EXPECT_THAT(Counted(failures), ElementsAre("connect"));
}

TEST(SmtpSessionTest, LoginPath) {
  struct Case {
    const char* name;
    std::string host;
    std::string bind;  // the peer's address
    std::string user;
    Script script;
    std::string error;
    std::vector<std::string> sent;
  };
  // The replies that follow a successful login: to MAIL, the one RCPT, DATA, the message and QUIT.
  const Script accepted_after_auth = {"250 ok", "250 ok", "354 go", "250 queued", "221 bye"};
  const std::vector<std::string> delivered = {"MAIL FROM:<quotes@lumo.test>", "RCPT TO:<ann@customer.test>", "DATA",
                                              kMessage, "QUIT"};
  auto plus = [](auto a, const auto& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // After a challenge or a refusal the client sends "*" to cancel the exchange and takes a reply
  // to it before QUIT, hence the 501 in those scripts. AUTH is tried even if the server did not
  // announce it. In replies quoted in an error, the password, its Base64 form and the whole login
  // text are each replaced by "[redacted]". The bracketed "[::1]" reaches the peer but is not
  // accepted as the name the credentials belong to.
  const Case cases[] = {
      {"remote name without TLS: credentials withheld",
       "127.0.0.2",
       "127.0.0.2",
       "quotes",
       {"220 hi", "250-mx\n250 AUTH PLAIN", "221 bye"},
       "failed to authenticate: unencrypted connection",
       {"EHLO localhost", "QUIT"}},
      {"remote name, only HELO: credentials withheld",
       "127.0.0.2",
       "127.0.0.2",
       "quotes",
       {"220 hi", "500 no", "250 hello", "221 bye"},
       "failed to authenticate: unencrypted connection",
       {"EHLO localhost", "HELO localhost", "QUIT"}},
      {"local name without TLS: AUTH PLAIN sent", "127.0.0.1", "127.0.0.1", "quotes",
       plus(Script{"220 hi", "250 mx", "235 welcome"}, accepted_after_auth), "<ok>",
       plus(std::vector<std::string>{"EHLO localhost", kAuthLine}, delivered)},
      {"only a password: empty user name", "localhost", "127.0.0.1", "",
       plus(Script{"220 hi", "250 mx", "235 welcome"}, accepted_after_auth), "<ok>",
       plus(std::vector<std::string>{"EHLO localhost", "AUTH PLAIN AABwYTU1LXdvcmQ="}, delivered)},
      {"a challenge is refused, then cancelled",
       "127.0.0.1",
       "127.0.0.1",
       "quotes",
       {"220 hi", "250 mx", "334 ", "501 cancelled", "221 bye"},
       "failed to authenticate: unexpected server challenge",
       {"EHLO localhost", kAuthLine, "*", "QUIT"}},
      {"credentials refused",
       "127.0.0.1",
       "127.0.0.1",
       "quotes",
       {"220 hi", "250 mx", "535 5.7.8 authentication failed", "501 cancelled", "221 bye"},
       "failed to authenticate: 535 5.7.8 authentication failed",
       {"EHLO localhost", kAuthLine, "*", "QUIT"}},
      {"hello failed on the login path",
       "127.0.0.1",
       "127.0.0.1",
       "quotes",
       {"220 hi", "500 no", "500 no"},
       "failed to authenticate: 500 no",
       {"EHLO localhost", "HELO localhost"}},
      {"IPv6 literal without brackets is a local name", "::1", "::1", "quotes",
       plus(Script{"220 hi", "250 mx", "235 welcome"}, accepted_after_auth), "<ok>",
       plus(std::vector<std::string>{"EHLO localhost", kAuthLine}, delivered)},
      {"a refusal quoting the credentials back",
       "127.0.0.1",
       "127.0.0.1",
       "quotes",
       {"220 hi", "250 mx", "535 5.7.8 no AUTH PLAIN AHF1b3RlcwBwYTU1LXdvcmQ= for pa55-word (cGE1NS13b3Jk)",
        "501 cancelled", "221 bye"},
       "failed to authenticate: 535 5.7.8 no AUTH PLAIN [redacted] for [redacted] ([redacted])",
       {"EHLO localhost", kAuthLine, "*", "QUIT"}},
      {"a malformed reply quoting the credentials back",
       "127.0.0.1",
       "127.0.0.1",
       "quotes",
       {"220 hi", "250 mx", "what is AHF1b3RlcwBwYTU1LXdvcmQ=?"},
       "failed to authenticate: smtp: malformed reply line \"what is [redacted]?\"",
       {"EHLO localhost", kAuthLine}},
      // Quoted, the byte 0x9c reads "\\x9c", whose "c" completes the Base64 of the password.
      {"a malformed reply whose quoting would spell the credentials",
       "127.0.0.1",
       "127.0.0.1",
       "quotes",
       {"220 hi", "250 mx",
        "what is \x9c"
        "GE1NS13b3Jk?"},
       "failed to authenticate: smtp: malformed reply line \"what is \\x9[redacted]?\"",
       {"EHLO localhost", kAuthLine}},
      {"bracketed IPv6 literal: credentials are for another name",
       "[::1]",
       "::1",
       "quotes",
       {"220 hi", "250 mx", "221 bye"},
       "failed to authenticate: wrong host name",
       {"EHLO localhost", "QUIT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpPeer peer(c.script, std::nullopt, c.bind);
    const platform::Status st = Send(WithLogin(Settings(peer, c.host), c.user), {"ann@customer.test"});
    EXPECT_EQ(ErrorText(st), c.error);
    // Holds for every case, apart from the exact text expected above, so a new case cannot put the
    // password into its expected error unnoticed.
    EXPECT_THAT(ErrorText(st), Not(HasSubstr(kPassword)));
    // "AUTH PLAIN " is 11 characters long; what follows is the encoded login.
    EXPECT_THAT(ErrorText(st), Not(HasSubstr(kAuthLine.substr(11))));
    EXPECT_THAT(peer.Transcript(), ElementsAreArray(c.sent));
  }
}

TEST(SmtpSessionTest, OverlongRepliesAreRefused) {
  std::string many_lines;
  // 3000 lines of at most 34 bytes make about 100,000 bytes. No line comes near the limit, so only
  // the limit on the whole reply can stop it.
  for (int i = 0; i < 3000; ++i) many_lines += "250-EXTENSION-NUMBER-" + std::to_string(i) + "-OF-MANY\n";
  struct Case {
    const char* name;
    Script script;
    std::string error;
  };
  // 70 * 1024 is 71680 bytes, above the 65536 allowed for one line. The first case fails in the
  // greeting and the second in the reply to EHLO, which is why the errors name different steps.
  const Case cases[] = {
      {"a line that never ends",
       {"220 " + std::string(70 * 1024, 'x')},
       "failed to dial SMTP server: smtp: reply line longer than 65536 bytes"},
      {"a reply of too many lines",
       {"220 hi", many_lines + "250 end"},
       "failed to set from address: smtp: reply longer than 65536 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpPeer peer(c.script);
    EXPECT_EQ(ErrorText(Send(Settings(peer), {"ann@customer.test"})), c.error);
  }
}

TEST(SmtpSessionTest, BareCarriageReturnNeverEndsTheDataEarly) {
  // "first CR . CR LF" would end the data early on a server that takes a lone CR for a line end.
  AiosmtpdServer server({});
  // Also holds a lone dot between line feeds and a MAIL command after a lone CR. A server that
  // left the data early would read the rest as commands.
  const std::string message = "Subject: x\r\n\r\nfirst\r.\r\nsecond\n.\nthird\rMAIL FROM:<evil@x>\r\n";
  SmtpSettings s{.SMTPHost = "127.0.0.1", .SMTPPort = server.port(), .FromAddress = "quotes@lumo.test"};
  EXPECT_EQ(ErrorText(Send(s, {"ann@customer.test"}, message)), "<ok>");
  const auto messages = server.Messages();
  // A single message, with the MAIL line as part of its text, shows that the data ended where the
  // sender meant it to.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].data, "Subject: x\r\n\r\nfirst\r\n.\r\nsecond\r\n.\r\nthird\r\nMAIL FROM:<evil@x>\r\n");
}

TEST(SmtpSessionTest, SilentServerRunsIntoTheTimeLimit) {
  // The 200 ms limits keep the waiting short, as every case has to run into one of them.
  const SmtpTimeouts short_limits{std::chrono::seconds(5), std::chrono::milliseconds(200),
                                  std::chrono::milliseconds(200)};
  struct Case {
    const char* name;
    Script script;
    std::string prefix;
  };
  // The silence comes at three points: before the greeting, after EHLO and after the message. The
  // error names the step that was waiting.
  const Case cases[] = {
      {"no greeting", {std::string(kSilent)}, "failed to dial SMTP server: read tcp 127.0.0.1:"},
      {"no reply to EHLO", {"220 hi", std::string(kSilent)}, "failed to set from address: read tcp 127.0.0.1:"},
      {"no reply after the message",
       {"220 hi", "250 mx", "250 ok", "250 ok", "354 go", std::string(kSilent)},
       "failed to close writer: read tcp 127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpPeer peer(c.script);
    const platform::Status st = Send(Settings(peer), {"ann@customer.test"}, kMessage, short_limits);
    // The text between prefix and suffix holds port numbers that differ from run to run, so the
    // two ends are compared.
    EXPECT_THAT(ErrorText(st), ::testing::StartsWith(c.prefix));
    EXPECT_THAT(ErrorText(st), ::testing::EndsWith(": i/o timeout"));
    EXPECT_TRUE(!st && platform::Is(st.error(), platform::net::kErrTimeout));
  }
}

TEST(SmtpSessionTest, CancelledContextEndsTheSessionPromptly) {
  ScriptedSmtpPeer peer({"220 hi", std::string(kSilent)});
  // Loaded before the canceller starts, so that the time it takes does not count towards the 300
  // ms.
  const platform::net::TlsClientConfig& tls = DefaultTls();
  auto [ctx, cancel] = platform::Context::WithCancel(platform::Context::Background());
  // The thread uses cancel by reference, so it has to be joined before this function ends; a
  // thread still joinable when destroyed would end the process.
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.Cancel();
  });
  // With limits of a minute, the cancellation is what ends the wait for the reply to EHLO.
  const SmtpTimeouts long_limits{std::chrono::minutes(1), std::chrono::minutes(1), std::chrono::minutes(1)};
  const platform::Status st = SendMail(ctx, Settings(peer), long_limits, tls, {"ann@customer.test"}, kMessage);
  canceller.join();
  EXPECT_THAT(ErrorText(st), ::testing::StartsWith("failed to set from address: read tcp 127.0.0.1:"));
  // The error has to be the cancellation and not a timeout, although both interrupt the same read.
  EXPECT_TRUE(!st && platform::Is(st.error(), platform::kErrCanceled));
}

// StartTlsTest trusts a CA of its own, made for the test, through SSL_CERT_FILE.
class StartTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before Load, which reads the roots to trust. The CA is a member, so its file exists by
    // the time SetUp runs.
    setenv("SSL_CERT_FILE", ca_.ca_file().c_str(), 1);
    tls_ = platform::net::TlsClientConfig::Load();
  }
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }
  TestCa ca_;
  std::shared_ptr<const platform::net::TlsClientConfig> tls_;
};

// After the handshake the client says EHLO again and goes by that answer alone. MAIL therefore
// carries SMTPUTF8 from the second list, but not the 8BITMIME that came in plain text with the
// reply to STARTTLS.
TEST_F(StartTlsTest, CertificateVerifiedThenCredentialsAndNewExtensionsUsed) {
  struct Case {
    const char* name;
    std::string host;
    std::string names;  // the certificate's subject alternative names
    std::string sni;
  };
  const Case cases[] = {
      {"DNS name", "localhost", "DNS:localhost", "localhost"},
      {"IP literal, no SNI", "127.0.0.2", "IP:127.0.0.2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply to STARTTLS carries a plain-text "extension list" that must be thrown away with the
    // rest of what came before the handshake.
    ScriptedSmtpPeer peer(
        {"220 hi", "250-mx\n250 STARTTLS", "220 go ahead\n250-mx\n250 8BITMIME", "250-mx\n250 SMTPUTF8", "235 welcome",
         "250 ok", "250 ok", "354 go", "250 queued", "221 bye"},
        ca_.Issue("server", c.names), c.host == "localhost" ? "127.0.0.1" : c.host);
    EXPECT_EQ(ErrorText(Send(WithLogin(Settings(peer, c.host)), {"ann@customer.test"}, kMessage, kQuick, *tls_)),
              "<ok>");
    // The entry in angle brackets is the peer's note of the handshake and the server name it was
    // given.
    EXPECT_THAT(peer.Transcript(), ElementsAre("EHLO localhost", "STARTTLS", "<tls sni=" + c.sni + ">",
                                               "EHLO localhost", kAuthLine, "MAIL FROM:<quotes@lumo.test> SMTPUTF8",
                                               "RCPT TO:<ann@customer.test>", "DATA", kMessage, "QUIT"));
  }
}

TEST_F(StartTlsTest, CertificateNotValidForTheHostIsRefused) {
  // A second CA, which tls_ does not trust because the fixture loaded its own CA's file.
  TestCa stranger;
  struct Case {
    const char* name;
    std::string host;
    testing::TlsIdentity id;
    std::string error;
  };
  // The first two certificates come from the trusted CA, so the host name alone decides. An
  // address listed as a DNS entry does not count for an IP literal. The last certificate has the
  // right name but the wrong issuer.
  const Case cases[] = {
      {"another name", "localhost", ca_.Issue("other", "DNS:other.example"),
       "failed to start TLS: tls: certificate verify failed: hostname mismatch"},
      {"a partial wildcard", "localhost", ca_.Issue("partial", "DNS:local*"),
       "failed to start TLS: tls: certificate verify failed: hostname mismatch"},
      {"a name for an IP literal", "127.0.0.2", ca_.Issue("named", "DNS:localhost,DNS:127.0.0.2"),
       "failed to start TLS: tls: certificate verify failed: IP address mismatch"},
      {"an unknown issuer", "localhost", stranger.Issue("stranger", "DNS:localhost"),
       "failed to start TLS: tls: certificate verify failed: unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpPeer peer({"220 hi", "250-mx\n250 STARTTLS", "220 go ahead"}, c.id,
                          c.host == "localhost" ? "127.0.0.1" : c.host);
    EXPECT_EQ(ErrorText(Send(WithLogin(Settings(peer, c.host)), {"ann@customer.test"}, kMessage, kQuick, *tls_)),
              c.error);
    // The session ends with the failed handshake. Neither the credentials nor the message follow
    // in plain text.
    EXPECT_THAT(peer.Transcript(), ElementsAre("EHLO localhost", "STARTTLS", "<tls failed>"));
  }
}

// A wildcard stands only for a whole left-most label. The connection goes to loopback under a made-up
// name, which only the certificate check sees.
TEST_F(StartTlsTest, WildcardsOnlyAsAWholeLabel) {
  struct Case {
    const char* names;
    std::string result;
  };
  // For mail.lumo.test, "*.lumo.test" fits because the star stands for "mail". "m*" is only part
  // of a label, and "*.test" would have to cover the two labels "mail.lumo".
  const Case cases[] = {
      {"DNS:*.lumo.test", "<ok>"},
      {"DNS:m*.lumo.test", "tls: certificate verify failed: hostname mismatch"},
      {"DNS:*.test", "tls: certificate verify failed: hostname mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    ScriptedSmtpPeer peer({"220 hi", "220 go ahead", "250 after"}, ca_.Issue("wild", c.names));
    // Dials the connection itself, because SendMail takes one host for both the address and the
    // name to verify.
    auto conn = platform::net::Conn::Dial(platform::Context::Background(), "127.0.0.1:" + std::to_string(peer.port()),
                                          std::chrono::seconds(5));
    ASSERT_TRUE(conn) << conn.error().message();
    (*conn)->SetDeadline(platform::net::Conn::Clock::now() + std::chrono::seconds(5));
    char buf[256];
    // Takes the greeting, so that the second Read gets the reply to STARTTLS and no plain text is
    // left over when the handshake begins.
    ASSERT_TRUE((*conn)->Read(buf, sizeof buf));
    ASSERT_TRUE((*conn)->Write("STARTTLS\r\n"));
    ASSERT_TRUE((*conn)->Read(buf, sizeof buf));
    // The name to verify is passed here and is independent of the address dialled above.
    EXPECT_EQ(ErrorText((*conn)->StartTls(*tls_, "mail.lumo.test")), c.result);
  }
}

TEST_F(StartTlsTest, AiosmtpdReceivesTheMessageAsSent) {
  // Mixes a lone LF, a line that starts with a dot and text beyond ASCII, the three things that
  // the way to the server could change.
  const std::string message = "From: quotes@lumo.test\r\nSubject: Grüße\r\n\r\n<p>Line one</p>\n.starts with a dot\r\n";
  AiosmtpdServer server({.tls = ca_.Issue("sink", "DNS:localhost"), .user = "quotes", .password = kPassword});
  // The host has to be localhost, as that is the name in the certificate.
  SmtpSettings s = WithLogin({.SMTPHost = "localhost", .SMTPPort = server.port(), .FromAddress = "quotes@lumo.test"});
  EXPECT_EQ(ErrorText(Send(s, kThree, message, kQuick, *tls_)), "<ok>");
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].mail_from, "quotes@lumo.test");
  // Both options are sent because this server announces both extensions, and they arrive in this
  // order.
  EXPECT_THAT(messages[0].mail_options, ElementsAre("BODY=8BITMIME", "SMTPUTF8"));
  EXPECT_THAT(messages[0].rcpt_tos, ElementsAreArray(kThree));
  EXPECT_EQ(messages[0].login, "quotes");
  // The lone LF became CR LF, while the dot is single again and the UTF-8 subject is untouched.
  EXPECT_EQ(messages[0].data,
            "From: quotes@lumo.test\r\nSubject: Grüße\r\n\r\n<p>Line one</p>\r\n.starts with a dot\r\n");
}

}  // namespace
}  // namespace lumo::email
