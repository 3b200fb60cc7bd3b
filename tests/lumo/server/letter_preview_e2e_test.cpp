// `lumo-server --preview-letters DIR` against the demo rows: the lines it prints, the message files it
// writes (read back by Python's own e-mail parser), and what it must leave alone: the mail server, which
// fails the test if dialled, and `quote_reminders`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "service_process.h"
#include "tests/support/smtp_test_support.h"

namespace lumo::server::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using email::testing::ScriptedSmtpPeer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// ParsedMessages gives eml_summary.py's line for each file of `dir`, in name order.
std::vector<std::string> ParsedMessages(const fs::path& dir) {
  // A directory iterator gives files in no set order, so the set sorts them by path; the expected
  // lists below rely on that order.
  const std::set<fs::path> files{fs::directory_iterator(dir), fs::directory_iterator()};
  return CheckMessages("tests/lumo/server/eml_summary.py", {files.begin(), files.end()});
}

// A mail server that must never be reached: each connection fails the test.
std::unique_ptr<ScriptedSmtpPeer> ForbiddenMailServer() {
  return std::make_unique<ScriptedSmtpPeer>(
      [] {
        ADD_FAILURE() << "the preview connected to the mail server";
        // ADD_FAILURE records the failure but does not leave the lambda, so a responder must still
        // be returned. It answers 554, a permanent refusal, whatever the client says, so no letter
        // is accepted.
        return ScriptedSmtpPeer::Responder([](const std::optional<std::string>&) { return std::string("554 no"); });
      },
      std::nullopt);
}

TEST(LetterPreview, ShowsTodaysLettersWithoutSendingOrRecordingThem) {
  tests::TestDatabase db;
  db.ExecFile("db/demo.sql");
  // With this row, quote 2's SecondReminder is listed as already recorded and gets no message
  // file.
  db.Exec("INSERT INTO quote_reminders (quote_id, reminder_type, date_sent) VALUES (2, 2, NOW())");
  db.Exec("UPDATE users SET email = '  ' WHERE id = 12");  // the contact of quote 3
  // Taken after the insert above, so that row is part of the baseline. The fixed order makes the
  // two strings comparable: a row added or removed by the preview would change the list.
  const std::string reminders = db.Scalar("SELECT GROUP_CONCAT(id ORDER BY id) FROM quote_reminders");
  auto mail = ForbiddenMailServer();
  ServiceDir dir;
  // ThirdReminder uses this template, so quote 13 fails at parsing. Quote 3 is due the same letter
  // but reports its blank address instead, which shows that the recipient is checked before the
  // template is.
  dir.DropTemplate("quotes/final_reminder.html");
  Environment env = BaseEnvironment(db, FreePort(), mail->port());
  // The catch-up window brings in quote 6, whose letter is shown as late; the next test leaves the
  // setting out and expects no late letter.
  env["REMINDER_CATCHUP_DAYS"] = "3";
  const fs::path out = dir.path() / "preview";

  ServiceProcess preview(env, dir.path(), {"--preview-letters", out.string()});
  // Refused letters do not fail the run: two are refused here and the status is still 0.
  ASSERT_EQ(preview.WaitExit(60s), 0) << preview.Output();
  // ElementsAre fixes both the order and the number of lines. The tally matches the five lines
  // before it: 2 to send, 1 recorded and 2 refused.
  EXPECT_THAT(
      Lines(preview.Output()),
      ElementsAre(
          "FirstReminder for quote 1 to ava.nguyen@harbourfoods.example.com, \"Reminder: Quote HF-1041 Magnetic"
          " flow meters Expires Soon\": would be sent (FirstReminder-quote-1.eml)",
          "FirstReminder for quote 6 to oliver@coastalpower.example.com, \"Reminder: Quote CP-7710 Steam flow"
          " measurement Expires Soon\": would be sent late (FirstReminder-quote-6.eml)",
          "SecondReminder for quote 2 to liam@southernmining.example.com, \"Follow-Up: Quote SM-2210 Slurry"
          " knife-gate valves Expired\": already recorded",
          "Error sending ThirdReminder for quote 3: recipient email is required",
          StartsWith("Error sending ThirdReminder for quote 13: failed to send email: failed to parse template: "),
          "2 would be sent, 1 already recorded, 2 refused"));

  // Just the two letters that would be sent leave a file; a recorded or refused one must not.
  EXPECT_THAT(
      ParsedMessages(out),
      ElementsAre("FirstReminder-quote-1.eml|quotes@lumo.example|ava.nguyen@harbourfoods.example.com|"
                  "Reminder: Quote HF-1041 Magnetic flow meters Expires Soon|text/html|utf-8|0|dated|lumo.example|"
                  "<p>Dear Ava,</p>",
                  "FirstReminder-quote-6.eml|quotes@lumo.example|oliver@coastalpower.example.com|"
                  "Reminder: Quote CP-7710 Steam flow measurement Expires Soon|text/html|utf-8|0|dated|lumo.example|"
                  "<p>Dear Oliver,</p>"));
  EXPECT_EQ(db.Scalar("SELECT GROUP_CONCAT(id ORDER BY id) FROM quote_reminders"), reminders);
}

TEST(LetterPreview, WithoutCatchUpShowsOnlyTheLettersOfTheirDay) {
  tests::TestDatabase db;
  db.ExecFile("db/demo.sql");
  auto mail = ForbiddenMailServer();
  ServiceDir dir;
  ServiceProcess preview(BaseEnvironment(db, FreePort(), mail->port()), dir.path(),
                         {"--preview-letters", (dir.path() / "preview").string()});
  ASSERT_EQ(preview.WaitExit(60s), 0) << preview.Output();
  // The demo rows are unchanged here, with no reminder added, address blanked or template dropped,
  // so nothing is recorded or refused.
  EXPECT_EQ(Lines(preview.Output()).back(), "3 would be sent, 0 already recorded, 0 refused");
  EXPECT_THAT(preview.Output(), Not(HasSubstr("late")));
}

TEST(LetterPreview, RefusesWithAClearErrorAndStatusOne) {
  tests::TestDatabase db;
  auto mail = ForbiddenMailServer();
  ServiceDir dir;
  // A plain file at the target path makes creating the directory fail, which the last case needs.
  std::ofstream(dir.path() / "taken") << "a file, not a directory";
  // The cases are a flag without its directory, a misspelt flag, and a target that cannot be
  // created.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--preview-letters"}, "usage: lumo-server [--preview-letters DIR]"},
      {{"--preview-letter", "out"}, "usage: lumo-server [--preview-letters DIR]"},
      {{"--preview-letters", (dir.path() / "taken").string()}, "Failed to preview letters: failed to create "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ServiceProcess preview(BaseEnvironment(db, FreePort(), mail->port()), dir.path(), c.args);
    ASSERT_EQ(preview.WaitExit(60s), 1);
    std::string log;
    // The lines are joined so that one substring search covers the whole log, wherever the error
    // appears.
    for (const std::string& line : preview.LogLines()) log += line + "\n";
    EXPECT_THAT(log, HasSubstr(c.error));
    // Bad arguments must end the process, not fall through to running the service, whose reminder
    // run would try to send real letters.
    EXPECT_THAT(log, Not(HasSubstr("Starting server")));
  }
}

}  // namespace
}  // namespace lumo::server::testing
