// The reminder run of the real lumo-server process against the demo rows: the letters that reach a real
// SMTP server (and a production one, Exim, as a spam filter would judge them), the rows they leave, the page
// that then shows them, and replicas of the service sharing one database and one mail server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "service_process.h"
#include "tests/support/http_test_client.h"
#include "tests/support/smtp_test_support.h"

namespace lumo::server::testing {
namespace {

using namespace std::chrono_literals;
using email::testing::ScriptedSmtpPeer;
using ::testing::Contains;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;

// The demo rows hold one quote due for each kind of letter today: quotes 1, 2 and 3.
constexpr const char* kLastLetterLine = "ThirdReminder sent and recorded for quote 3";
const std::set<std::string> kDueSubjects = {
    "Reminder: Quote HF-1041 Magnetic flow meters Expires Soon",
    "Follow-Up: Quote SM-2210 Slurry knife-gate valves Expired",
    "Final Reminder: Quote TW-0877 Chlorine analysers Closed",
};

std::string SubjectOf(const std::string& message) {
  const std::size_t at = message.find("Subject: ");
  if (at == std::string::npos) return "";
  return message.substr(at + 9, message.find("\r\n", at) - at - 9);
}

// RowOf gives the table row of the page that lists the quote with reference `ref`.
std::string RowOf(const std::string& page, const std::string& ref) {
  const std::size_t at = page.find(">" + ref + "<");
  if (at == std::string::npos) return "";
  const std::size_t begin = page.rfind("<tr", at);
  return page.substr(begin, page.find("</tr>", at) - begin);
}

// NewRows gives how many letters of the demo's due kinds are recorded, and DuplicateRows how many quote
// and kind pairs are recorded more than once.
std::string NewRows(const tests::TestDatabase& db) {
  return db.Scalar(
      "SELECT COUNT(*) FROM quote_reminders WHERE (quote_id, reminder_type) IN ((1, 1), (2, 2), (3, 3))"
      " AND username IS NULL");
}
std::string DuplicateRows(const tests::TestDatabase& db) {
  return db.Scalar(
      "SELECT COUNT(*) FROM (SELECT quote_id FROM quote_reminders GROUP BY quote_id, reminder_type"
      " HAVING COUNT(*) > 1) AS d");
}

TEST(ServiceEndToEnd, StartupRunSendsTheDueLettersAndThePageShowsThem) {
  tests::TestDatabase db;
  db.ExecFile("db/demo.sql");
  email::testing::AiosmtpdServer smtp({});
  ServiceDir dir;
  const int port = FreePort();
  ServiceProcess service(BaseEnvironment(db, port, smtp.port()), dir.path());

  // The minute job runs as soon as the service starts.
  ASSERT_TRUE(service.WaitForOutput(kLastLetterLine)) << service.Output();
  EXPECT_THAT(
      Lines(service.Output()),
      ElementsAre("Running DailyQuoteExpirationCheck...", "FirstReminder sent and recorded for quote 1",
                  "SecondReminder sent and recorded for quote 2", "ThirdReminder sent and recorded for quote 3"));
  const auto messages = smtp.Messages();
  ASSERT_THAT(messages, SizeIs(3));
  std::set<std::string> subjects, recipients;
  for (const auto& m : messages) {
    subjects.insert(SubjectOf(m.data));
    EXPECT_THAT(m.rcpt_tos, SizeIs(3)) << "the contact and the two internal blind copies";
    recipients.insert(m.rcpt_tos.begin(), m.rcpt_tos.end());
  }
  EXPECT_EQ(subjects, kDueSubjects);
  for (const char* contact : {"ava.nguyen@harbourfoods.example.com", "liam@southernmining.example.com",
                              "zoe.martin@tasmanwater.example.com"}) {
    EXPECT_THAT(recipients, Contains(contact));
  }
  EXPECT_EQ(NewRows(db), "3");
  EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM quote_reminders"), "6");  // three of them from before

  auto page = platform::http::testing::Fetch(port, "GET", "/go/quotes");
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(RowOf(page->body, "HF-1041 Magnetic flow meters"), HasSubstr(">First Reminder<"));
  EXPECT_THAT(RowOf(page->body, "SM-2210 Slurry knife-gate valves"), HasSubstr(">Second Reminder<"));
  EXPECT_THAT(RowOf(page->body, "TW-0877 Chlorine analysers"), HasSubstr(">Final Reminder<"));
  EXPECT_THAT(RowOf(page->body, "RL-0456 Lab-grade pressure sensors"), HasSubstr(">No Reminder<"));
}

// Field gives field `index` of a checker's line, whose fields are separated by '|'.
std::string Field(const std::string& line, std::size_t index) {
  std::size_t begin = 0;
  for (std::size_t i = 0; i < index && begin != std::string::npos; ++i) {
    begin = line.find('|', begin);
    if (begin != std::string::npos) ++begin;
  }
  if (begin == std::string::npos) return "";
  return line.substr(begin, line.find('|', begin) - begin);
}

// Through Exim, which wants STARTTLS before the login and a login before mail, each letter arrives whole:
// Python's parser finds no defect, a Date and a Message-ID of the sender's domain, and SpamAssassin's
// stock rules find no header missing. Their scores are printed, not judged.
TEST(ServiceEndToEnd, TheDueLettersReachEximOverTlsLoggedInAndCarryTheHeadersFiltersWant) {
  tests::TestDatabase db;
  db.ExecFile("db/demo.sql");
  const email::testing::TestCa ca;
  const email::testing::EximServer exim(ca.Issue("exim", "DNS:localhost"));
  ServiceDir dir;
  Environment env = BaseEnvironment(db, FreePort(), exim.port());
  env["SMTP_HOST"] = "localhost";
  env["SMTP_USER"] = exim.user();
  env["SMTP_PASS"] = exim.password();
  env["SSL_CERT_FILE"] = ca.ca_file();
  ServiceProcess service(env, dir.path());

  ASSERT_TRUE(service.WaitForOutput(kLastLetterLine)) << service.Output();
  const std::vector<std::filesystem::path> letters = exim.AwaitDelivered(3);
  ASSERT_THAT(letters, SizeIs(3)) << exim.Log();
  // Exim logs each arrival with its protocol (esmtpsa: TLS and a login; utf8 for SMTPUTF8), the TLS version
  // and the login.
  const std::regex arrival(" <= quotes@lumo\\.example .* P=(utf8)?esmtpsa X=TLS1\\.[23]:\\S+ .*A=plain:" + exim.user() +
                           "( |$)");
  const std::vector<std::string> log = Lines(exim.Log());
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [&](const std::string& l) { return std::regex_search(l, arrival); }),
            3)
      << exim.Log();

  std::set<std::string> subjects;
  std::map<std::string, std::string> subject_of_file;
  for (const std::string& parsed : CheckMessages("tests/lumo/server/eml_summary.py", letters)) {
    subjects.insert(Field(parsed, 3));
    subject_of_file[Field(parsed, 0)] = Field(parsed, 3);
    EXPECT_EQ(Field(parsed, 6), "0") << "defects: " << parsed;
    EXPECT_EQ(Field(parsed, 7), "dated") << parsed;
    EXPECT_EQ(Field(parsed, 8), "lumo.example") << "the Message-ID's domain: " << parsed;
  }
  EXPECT_EQ(subjects, kDueSubjects);
  for (const std::string& verdict : CheckMessages("tests/lumo/server/spam_scores.py", letters)) {
    std::cout << "SpamAssassin: " << subject_of_file[Field(verdict, 0)] << ": score " << Field(verdict, 1) << ", rules "
              << Field(verdict, 2) << "\n";
    EXPECT_THAT(Field(verdict, 2), Not(ContainsRegex("(^|,)MISSING_"))) << verdict;
  }
}

// SlowScript accepts everything but holds its reply to each message for `delay`, or for good when there is
// none, counting the messages it has received, so that a letter is in flight long enough for a second
// replica, a kill or a stop to meet it.
std::function<ScriptedSmtpPeer::Responder()> SlowScript(std::optional<std::chrono::milliseconds> delay,
                                                        std::shared_ptr<std::atomic<int>> received) {
  return [delay, received, standard = email::testing::StandardScript({"8BITMIME"})] {
    return ScriptedSmtpPeer::Responder(
        [delay, received, inner = standard(), in_message = false](const std::optional<std::string>& line) mutable {
          std::string reply = inner(line);
          if (in_message) {
            ++*received;
            if (!delay) return std::string(email::testing::kSilent);
            std::this_thread::sleep_for(*delay);
          }
          in_message = reply.starts_with("354");
          return reply;
        });
  };
}

// SlowMail is the demo database and a SlowScript mail server, for services started in `dir`.
struct SlowMail {
  explicit SlowMail(std::optional<std::chrono::milliseconds> delay) : peer(SlowScript(delay, received), std::nullopt) {
    db.ExecFile("db/demo.sql");
  }
  // Environment is a service's, on a port of its own.
  Environment Env() const { return BaseEnvironment(db, FreePort(), peer.port()); }
  // AwaitFirstMessage waits until the mail server has received a message.
  bool AwaitFirstMessage() const {
    for (int i = 0; i < 1000 && *received == 0; ++i) std::this_thread::sleep_for(20ms);
    return *received == 1;
  }

  tests::TestDatabase db;
  std::shared_ptr<std::atomic<int>> received = std::make_shared<std::atomic<int>>(0);
  ScriptedSmtpPeer peer;
  ServiceDir dir;
};

struct Letter {
  std::string subject;
  bool accepted;  // the client stayed to the end of the dialogue, after the server's 250 to the message
};

std::vector<Letter> LettersOf(ScriptedSmtpPeer& peer) {
  std::vector<Letter> letters;
  for (std::size_t i = 0; i < peer.Connections(); ++i) {
    const std::vector<std::string> transcript = peer.Transcript(i);
    for (const std::string& entry : transcript) {
      if (entry.find("Subject: ") == std::string::npos) continue;
      letters.push_back({SubjectOf(entry), transcript.back() == "QUIT"});
    }
  }
  return letters;
}

TEST(ServiceReplicas, OverlappingRunsOfTwoReplicasSendEachLetterOnce) {
  SlowMail mail(1s);
  const tests::TestDatabase& db = mail.db;
  ScriptedSmtpPeer& peer = mail.peer;
  ServiceProcess a(mail.Env(), mail.dir.path());
  ServiceProcess b(mail.Env(), mail.dir.path());

  // Each replica's start-up run ends with the line of the last letter, whether it sent the letter or found
  // it recorded by the other after waiting for it.
  ASSERT_TRUE(a.WaitForOutput(kLastLetterLine, 1, 60s)) << a.Output();
  ASSERT_TRUE(b.WaitForOutput(kLastLetterLine, 1, 60s)) << b.Output();
  const std::vector<Letter> letters = LettersOf(peer);
  std::multiset<std::string> subjects;
  for (const Letter& l : letters) {
    subjects.insert(l.subject);
    EXPECT_TRUE(l.accepted) << l.subject;
  }
  EXPECT_EQ(subjects, std::multiset<std::string>(kDueSubjects.begin(), kDueSubjects.end()));
  EXPECT_EQ(NewRows(db), "3");
  EXPECT_EQ(DuplicateRows(db), "0");
}

// A replica killed while the mail server holds its reply to a letter never records that letter, and its
// lock on the letter goes with its database connection. The other replica's run, waiting for that lock,
// then finds no row and sends the letter itself: the mail server receives the message twice but accepts it
// (250) once, and one row records it. Every due letter ends up accepted once and recorded once.
TEST(ServiceReplicas, AReplicaKilledWhileSendingLeavesTheLetterToTheOther) {
  SlowMail mail(3s);
  const tests::TestDatabase& db = mail.db;
  ScriptedSmtpPeer& peer = mail.peer;
  ServiceProcess a(mail.Env(), mail.dir.path());
  ASSERT_TRUE(mail.AwaitFirstMessage()) << "the first replica did not get to its first letter";

  ServiceProcess b(mail.Env(), mail.dir.path());
  ASSERT_TRUE(b.WaitForOutput("Running DailyQuoteExpirationCheck...")) << b.Output();
  a.Signal(SIGKILL);
  EXPECT_EQ(a.WaitExit(10s), 128 + SIGKILL);

  ASSERT_TRUE(b.WaitForOutput(kLastLetterLine, 1, 60s)) << b.Output();
  EXPECT_THAT(
      Lines(b.Output()),
      ElementsAre("Running DailyQuoteExpirationCheck...", "FirstReminder sent and recorded for quote 1",
                  "SecondReminder sent and recorded for quote 2", "ThirdReminder sent and recorded for quote 3"));
  EXPECT_EQ(NewRows(db), "3");
  EXPECT_EQ(DuplicateRows(db), "0");

  std::multiset<std::string> accepted;
  std::vector<std::string> cut_off;
  for (const Letter& l : LettersOf(peer)) {
    if (l.accepted)
      accepted.insert(l.subject);
    else
      cut_off.push_back(l.subject);
  }
  EXPECT_EQ(accepted, std::multiset<std::string>(kDueSubjects.begin(), kDueSubjects.end()));
  EXPECT_THAT(cut_off, SizeIs(1)) << "the letter the killed replica was sending";
}

// SIGTERM while the mail server holds its reply to the first letter: the service waits for the reply,
// records the letter, starts no other and exits 0. The letter is accepted once and recorded once.
TEST(ServiceStop, AStopWhileALetterIsSentRecordsItAndSendsNoOther) {
  SlowMail mail(2s);
  const tests::TestDatabase& db = mail.db;
  ScriptedSmtpPeer& peer = mail.peer;
  ServiceProcess service(mail.Env(), mail.dir.path());
  ASSERT_TRUE(mail.AwaitFirstMessage());
  service.Signal(SIGTERM);

  ASSERT_EQ(service.WaitExit(20s), 0) << ::testing::PrintToString(service.LogLines());
  EXPECT_THAT(Lines(service.Output()),
              ElementsAre("Running DailyQuoteExpirationCheck...", "FirstReminder sent and recorded for quote 1"));
  EXPECT_THAT(service.LogLines().back(), ::testing::EndsWith(" Server stopped"));
  EXPECT_EQ(NewRows(db), "1");
  EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM quote_reminders WHERE quote_id = 1 AND reminder_type = 1"), "1");
  const std::vector<Letter> letters = LettersOf(peer);
  ASSERT_THAT(letters, SizeIs(1));
  EXPECT_TRUE(letters[0].accepted);
}

// A stop that cannot finish, because the mail server never answers a letter, ends at STOP_TIMEOUT with
// status 1, or at once on a second signal.
TEST(ServiceStop, AStuckStopEndsAtItsBoundOrOnASecondSignal) {
  struct Case {
    const char* name;
    bool second_signal;
    int status;
    const char* last_line;  // null: the process ends without a line of its own
  };
  const Case kCases[] = {
      {"bound", false, 1, " Server stopped with work unfinished after 2s"},
      {"second signal", true, 128 + SIGTERM, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SlowMail mail(std::nullopt);
    Environment env = mail.Env();
    env["STOP_TIMEOUT"] = c.second_signal ? "600" : "2";
    ServiceProcess service(env, mail.dir.path());
    ASSERT_TRUE(mail.AwaitFirstMessage());
    service.Signal(SIGTERM);
    if (c.second_signal) {
      EXPECT_EQ(service.WaitExit(500ms), std::nullopt) << "the stop did not wait for the letter";
      service.Signal(SIGTERM);
    }
    EXPECT_EQ(service.WaitExit(20s), c.status);
    const std::vector<std::string> log = service.LogLines();
    ASSERT_FALSE(log.empty());
    if (c.last_line)
      EXPECT_THAT(log.back(), ::testing::EndsWith(c.last_line));
    else
      EXPECT_THAT(log, ::testing::Each(::testing::Not(::testing::HasSubstr("Server stopped"))));
    EXPECT_EQ(NewRows(mail.db), "0");
  }
}

}  // namespace
}  // namespace lumo::server::testing
