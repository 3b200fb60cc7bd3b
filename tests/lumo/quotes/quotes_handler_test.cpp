/*
 * Runs the quotes page and the daily reminder run against a MySQL test database, with a recording,
 * scripted or failing mail side. The fixture fills in quotes whose expiry is relative to the
 * server's current date and builds handlers over them. A run is then judged by the lines it
 * printed, the rows in quote_reminders, the letters the sender was given and the metrics. Handlers
 * of one test share output and metrics but can have separate pools, which is how replicas are
 * played. Settings such as the catch-up window must be set before a handler is built.
 */
#include "lumo/quotes/quotes_handler.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stop_token>
#include <thread>

#include "lumo/db/locks.h"
#include "lumo/db/queries.h"
#include "lumo/email/email_service.h"
#include "lumo/email/smtp_session.h"
#include "lumo/quotes/letter_preview.h"
#include "platform/mysql/pool.h"
#include "tests/lumo/templates/temp_tree.h"
#include "tests/support/http_test_client.h"
#include "tests/support/smtp_test_support.h"
#include "tests/support/test_database.h"
#include "tests/support/test_pool.h"

namespace lumo::quotes {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// RecordingSender keeps every letter it is asked to send, and fails when told to.
class RecordingSender final : public email::EmailSender {
 public:
  struct Letter {
    std::string to, subject, template_name;
    Value data;
  };
  // The letter is kept before the failure flag is looked at, so letters() counts attempts, failed
  // ones included. The interface makes this method const, hence the mutable members, and runs in
  // several threads call it at once, hence the lock.
  platform::Status SendTemplateEmail(const std::string& to, const std::string& subject,
                                     const std::string& template_name, const Value& data,
                                     const std::vector<std::string>&, const std::vector<std::string>&) const override {
    std::lock_guard lock(mu_);
    letters_.push_back({to, subject, template_name, data});
    if (fail_) return platform::Fail("421 mail server unavailable");
    return {};
  }
  // Returns a copy taken under the lock, so a test can walk it while runs are still adding
  // letters.
  std::vector<Letter> letters() const {
    std::lock_guard lock(mu_);
    return letters_;
  }
  void set_fail(bool fail) { fail_ = fail; }

 private:
  mutable std::mutex mu_;
  mutable std::vector<Letter> letters_;
  std::atomic<bool> fail_{false};
};

// FailingLookups fails every reminder lookup and passes every other call on.
class FailingLookups final : public db::QuoteQueries {
 public:
  explicit FailingLookups(std::shared_ptr<const db::QuoteQueries> inner) : inner_(std::move(inner)) {}
  platform::Result<std::vector<db::GetExpiringSoonQuotesRow>> GetExpiringSoonQuotes(
      const platform::Context& ctx, const db::Untyped& d) const override {
    return inner_->GetExpiringSoonQuotes(ctx, d);
  }
  platform::Result<std::vector<db::GetExpiringSoonQuotesOnDayRow>> GetExpiringSoonQuotesOnDay(
      const platform::Context& ctx, const db::Untyped& d) const override {
    return inner_->GetExpiringSoonQuotesOnDay(ctx, d);
  }
  // Plays a connection lost in mid-query. The listing calls still work, so a run finds its quotes
  // and fails at the question whether a letter was sent already.
  platform::Result<std::vector<db::QuoteReminder>> GetQuoteRemindersByType(
      const platform::Context&, const db::GetQuoteRemindersByTypeParams&) const override {
    return platform::Fail("Error 2013 (HY000): Lost connection to server during query");
  }
  platform::Result<std::vector<db::GetRecentlyExpiredQuotesRow>> GetRecentlyExpiredQuotes(
      const platform::Context& ctx, const db::Untyped& d) const override {
    return inner_->GetRecentlyExpiredQuotes(ctx, d);
  }
  platform::Result<std::vector<db::GetRecentlyExpiredQuotesOnDayRow>> GetRecentlyExpiredQuotesOnDay(
      const platform::Context& ctx, const db::Untyped& d) const override {
    return inner_->GetRecentlyExpiredQuotesOnDay(ctx, d);
  }
  platform::Result<std::vector<db::GetQuotesWithoutReminderRow>> GetQuotesWithoutReminder(
      const platform::Context& ctx, const db::GetQuotesWithoutReminderParams& arg) const override {
    return inner_->GetQuotesWithoutReminder(ctx, arg);
  }
  platform::Result<db::ExecResult> InsertQuoteReminder(const platform::Context& ctx,
                                                       const db::InsertQuoteReminderParams& arg) const override {
    return inner_->InsertQuoteReminder(ctx, arg);
  }

 private:
  std::shared_ptr<const db::QuoteQueries> inner_;
};

// Lines counts the lines that start with `prefix`.
std::size_t Lines(const std::vector<std::string>& lines, std::string_view prefix) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

// GoogleTest builds a new fixture for each test, so output lines and counters start empty. Members
// are destroyed in reverse order: the sink goes before the stream it writes to, and the pool
// before the database. Handlers hold a pointer to metrics_, so no run may outlast the fixture.
class QuotesHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = tests::OpenPool(db_);
    db_.Exec(
        "INSERT INTO users (id, username, first_name, last_name, email, type) VALUES"
        " (1, 'jsmith', 'John', 'Smith', 'john@lumo.example', 'user')");
    // A relative path: the tests must be started in the directory that holds templates. A failed
    // assertion here keeps GoogleTest from running the test body.
    auto tmpl = templates::TemplateManager::New("templates");
    ASSERT_TRUE(tmpl) << tmpl.error().message();
    tmpl_ = *tmpl;
  }

  // AddQuote makes quote (document) `id`, valid until CURRENT_DATE + `days`, for a contact of its own
  // (user 100 + `id`).
  void AddQuote(int id, int days, std::string_view title = "", std::string_view email = "") {
    // An empty title or email asks for the default made from the id. Blanks such as "   " are not
    // empty and are stored as given, which is how tests get an unusable address.
    const std::string ref = title.empty() ? fmt::format("ENQ-{}", id) : std::string(title);
    const std::string mail = email.empty() ? fmt::format("contact{}@customer.example", id) : std::string(email);
    // The server's own date is used for valid_until, so days = 7 is what the run's offset 7 looks
    // for on whatever day the test runs; negative days give a past date. The name ' Ann1 ' is
    // padded to show whether letters trim it, and the fixed issue date comes out as 05/03/2025 in
    // them.
    db_.Exec(fmt::format(
        "INSERT INTO users (id, username, first_name, last_name, email, type) VALUES ({4}, 'c{0}', ' Ann{0} ', 'Lee', "
        "'{1}', 'contact');"
        "INSERT INTO documents (id, type, created, user_id, lumo_reference, pdf_created_at, email_sent_at)"
        "  VALUES ({0}, 'quote', NOW(), 1, 'Q{0}', NOW(), NOW());"
        "INSERT INTO enquiries (id, created, title, user_id, customer_id, contact_id, contact_user_id, state_id,"
        "  country_id, principle_id, status_id, comments, principle_code)"
        "  VALUES ({0}, NOW(), '{2}', 1, 1, 1, {4}, 1, 1, 1, 5, '', 1);"
        "INSERT INTO quotes (document_id, enquiry_id, date_issued, valid_until)"
        "  VALUES ({0}, {0}, '2025-03-05', CURRENT_DATE + INTERVAL {3} DAY)",
        id, mail, ref, days, 100 + id));
  }

  // Handler serves the page from `pool` and runs the reminders on `run_pool` (`pool` when null), as one
  // replica of the service does. Every handler prints into the one sink of `out_`.
  std::shared_ptr<const QuotesHandler> Handler(std::shared_ptr<const email::EmailSender> sender,
                                               std::shared_ptr<platform::mysql::Pool> pool = nullptr,
                                               std::shared_ptr<platform::mysql::Pool> run_pool = nullptr,
                                               ReminderLimits limits = {},
                                               std::shared_ptr<const db::QuoteQueries> run_queries = nullptr,
                                               std::stop_token stop = {}) {
    // The order matters: the run pool falls back to the page pool as just settled, and the queries
    // are built on the run pool as just settled.
    if (!pool) pool = pool_;
    if (!run_pool) run_pool = pool;
    if (!run_queries) run_queries = std::make_shared<const db::Queries>(db::New(run_pool));
    // tmpl_ and catch_up_days_ are read here, so a test that wants other values sets them first.
    // The guard gets the same limits as the run itself, and its database name goes into the lock
    // names that LockName rebuilds.
    return NewQuotesHandler(std::make_shared<const db::Queries>(db::New(pool)), tmpl_, std::move(sender),
                            {
                                .queries = std::move(run_queries),
                                .guard = std::make_shared<DatabaseReminderGuard>(run_pool, db_.name(), limits),
                                .limits = limits,
                                .catchUpDays = catch_up_days_,
                                .lines = lines_,
                                .metrics = &metrics_,
                                .stop = std::move(stop),
                            });
  }

  // RunOverlappingOnTwoReplicas runs six reminder runs at once, three on each of two replicas; each replica
  // has pools of its own, so they meet only in the database.
  void RunOverlappingOnTwoReplicas(const std::shared_ptr<const email::EmailSender>& sender) {
    // A run pool has just two connections for its replica's three runs, so runs also compete for
    // connections within a replica.
    const std::shared_ptr<const QuotesHandler> replicas[] = {
        Handler(sender, tests::OpenPool(db_), SmallPool()),
        Handler(sender, tests::OpenPool(db_), SmallPool()),
    };
    std::vector<std::thread> runs;
    // i is captured by value because the loop goes on changing it while the threads start; i % 2
    // sends runs 0, 2 and 4 to the first replica and 1, 3 and 5 to the second.
    for (int i = 0; i < 6; ++i) runs.emplace_back([&, i] { replicas[i % 2]->DailyQuoteExpirationCheck(); });
    for (auto& t : runs) t.join();
  }

  // SmallPool gives a pool of its own over the test database with two connections at most.
  std::shared_ptr<platform::mysql::Pool> SmallPool() {
    platform::mysql::Config c = tests::PoolConfig(db_.server(), db_.name());
    c.max_open = 2;
    c.max_idle = 2;
    return tests::Must(platform::mysql::Pool::Open(c));
  }

  // MySQL's named locks are shared by the whole server, so the database name in the lock name
  // keeps tests on other databases out of each other's way. The format must match the guard's own,
  // or a test would hold a lock that no run asks for.
  std::string LockName(int quote, int kind) { return fmt::format("lumo.reminder.{}.{}.{}", db_.name(), quote, kind); }

  // Empties the stream as it reads, so a call gives the lines printed since the one before. It
  // reads without the sink's lock, so call it when no run is in progress.
  std::vector<std::string> OutputLines() {
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    out_.str("");
    return lines;
  }

  tests::TestDatabase db_;
  std::shared_ptr<platform::mysql::Pool> pool_;
  std::shared_ptr<const templates::TemplateManager> tmpl_;
  std::ostringstream out_;
  // The replicas of a test write to one stream, so they share its one sink and its lock.
  std::shared_ptr<LineSink> lines_ = std::make_shared<LineSink>(out_);
  std::int64_t catch_up_days_ = 0;
  ReminderMetrics metrics_;  // every handler's runs count here
};

// CountedLetters lists the letter counts that are not zero, as "<kind> <outcome> <count>".
std::vector<std::string> CountedLetters(const ReminderMetrics& metrics) {
  // The order follows kKinds and then kOutcomeNames, and tests compare the list in that order.
  std::vector<std::string> counted;
  for (std::size_t k = 0; k < ReminderMetrics::kKinds.size(); ++k) {
    for (std::size_t o = 0; o < ReminderMetrics::kOutcomeNames.size(); ++o) {
      if (const auto n = metrics.letters[k][o].Value(); n != 0) {
        counted.push_back(
            fmt::format("{} {} {}", ReminderMetrics::kKinds[k].String(), ReminderMetrics::kOutcomeNames[o], n));
      }
    }
  }
  return counted;
}

// There is one bucket more than there are bounds, for values above the last one, hence <= in the
// loop. The sum is the number of values observed.
std::uint64_t Observations(const platform::metrics::Histogram& h) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i <= h.bounds().size(); ++i) n += h.BucketCount(i);
  return n;
}

// Offsets 7, -7 and -60 make the first, second and third letter due, one for each of the quotes 1
// to 3.
TEST_F(QuotesHandlerTest, RunSendsEachDueLetterOnceThroughSmtp) {
  AddQuote(1, 7);
  AddQuote(2, -7);
  AddQuote(3, -60);
  AddQuote(4, 6);  // due for nothing
  email::testing::ScriptedSmtpPeer peer(email::testing::StandardScript({"8BITMIME"}), std::nullopt);
  email::EmailSettings settings;
  settings.smtp.SMTPHost = "127.0.0.1";
  settings.smtp.SMTPPort = peer.port();
  settings.smtp.FromAddress = "quotes@lumo.example";
  settings.internal_bccs = {"sales@lumo.example", "archive@lumo.example"};
  auto handler = Handler(std::make_shared<email::EmailService>(settings));

  handler->DailyQuoteExpirationCheck();
  EXPECT_THAT(
      OutputLines(),
      ElementsAre("Running DailyQuoteExpirationCheck...", "FirstReminder sent and recorded for quote 1",
                  "SecondReminder sent and recorded for quote 2", "ThirdReminder sent and recorded for quote 3"));
  // The client may have closed the last session before the peer has seen it end.
  (void)peer.Transcript(2);
  ASSERT_EQ(peer.Connections(), 3u);
  const auto first = peer.Transcript(0);
  EXPECT_THAT(first, ::testing::Contains("RCPT TO:<contact1@customer.example>"));
  EXPECT_THAT(first, ::testing::Contains("RCPT TO:<archive@lumo.example>"));
  const std::string message = first.at(first.size() - 2);  // the message, before QUIT
  EXPECT_THAT(message, HasSubstr("Subject: Reminder: Quote ENQ-1 Expires Soon\r\n"));
  EXPECT_THAT(message, HasSubstr("Dear Ann1,"));
  EXPECT_THAT(message, HasSubstr("05/03/2025"));
  // An entry reads quote:type:flag, where the flag is 1 because a run records no username.
  EXPECT_EQ(db_.Scalar("SELECT GROUP_CONCAT(CONCAT(quote_id, ':', reminder_type, ':', username IS NULL)"
                       " ORDER BY quote_id) FROM quote_reminders"),
            "1:1:1,2:2:1,3:3:1");

  // A second run the same day finds every letter recorded: the same lines, nothing sent.
  handler->DailyQuoteExpirationCheck();
  // A letter found recorded prints the same line as one just sent, so the lines cannot show that
  // nothing went out; the connection count and the row count do.
  EXPECT_EQ(OutputLines().size(), 4u);
  EXPECT_EQ(peer.Connections(), 3u);
  EXPECT_EQ(db_.Scalar("SELECT COUNT(*) FROM quote_reminders"), "3");
}

// The preview's file is the letter the run sends: the run's letter as a mail server receives it, and the
// file sent as it is through the same SMTP session, arrive byte for byte alike (the session writes both
// in the form the transfer needs).
TEST_F(QuotesHandlerTest, PreviewFileIsTheLetterTheRunSends) {
  db::GetExpiringSoonQuotesOnDayRow quote;
  quote.DocumentID = 1;
  quote.EnquiryRef = "Pumps & <valves>";
  quote.CustomerName = " Zoë ";
  quote.CustomerEmail = "zoe@customer.example";
  quote.DateIssued = platform::Timestamp::FromUtc(date::year{2026} / 12 / 1);
  quote.ValidUntil = platform::Timestamp::FromUtc(date::year{2026} / 12 / 23);
  const Letter letter = ReminderLetter(reminderJobs[0], quote, /*late=*/false);

  email::testing::ScriptedSmtpPeer peer(email::testing::StandardScript({"8BITMIME"}), std::nullopt);
  // A fixed clock here and a fixed token below give both builds of the message the same date and
  // message id; otherwise the two could not match byte for byte.
  const platform::FixedClock clock(platform::Timestamp::FromUtc(date::year{2026} / 12 / 16, std::chrono::hours(8)));
  email::EmailSettings settings;
  settings.smtp = {.SMTPHost = "127.0.0.1", .SMTPPort = peer.port(), .FromAddress = "quotes@lumo.example"};
  settings.clock = &clock;
  settings.message_id_token = [] { return std::string("0123abcd"); };
  const auto mail = std::make_shared<const email::EmailService>(settings);
  const platform::Context ctx = platform::Context::Background();

  templates::testing::TempTree dir;
  const std::filesystem::path root(dir.root());
  EmlFiles files(*mail, root);
  // Deliver returns an optional status, so the check asks for both: that there is an outcome and
  // that it is a success.
  const std::optional<platform::Status> written = files.Deliver(letter);
  ASSERT_TRUE(written && *written);
  // Binary mode keeps the file's line endings as written, which a byte comparison depends on.
  std::ifstream file(root / EmlFiles::FileName(letter), std::ios::binary);
  const std::string eml{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_THAT(eml, HasSubstr("Subject: Reminder: Quote Pumps & <valves> Expires Soon\r\n"));
  EXPECT_THAT(eml, HasSubstr("Dear Zoë,"));

  const ReminderRun run(std::make_shared<const db::Queries>(db::New(pool_)), mail, {.lines = lines_}, clock);
  SendAndRecord sending = run.Delivery(ctx, ctx);
  const std::optional<platform::Status> delivered = sending.Deliver(letter);
  ASSERT_TRUE(delivered && *delivered);
  const auto sent = peer.Transcript(0);
  ASSERT_GE(sent.size(), 2u);

  // The file's bytes go out as the second session of the same peer, so transcript 0 is the run's
  // letter and transcript 1 the preview.
  ASSERT_TRUE(email::SendMail(ctx, settings.smtp, settings.timeouts, *platform::net::TlsClientConfig::Load(),
                              {letter.recipient}, eml));
  const auto previewed = peer.Transcript(1);
  ASSERT_GE(previewed.size(), 2u);
  EXPECT_EQ(previewed[previewed.size() - 2], sent[sent.size() - 2]);  // the message, before QUIT
}

TEST_F(QuotesHandlerTest, LetterDataAndSubjects) {
  AddQuote(2, -7, "Pumps & <valves>");
  auto sender = std::make_shared<RecordingSender>();
  Handler(sender)->DailyQuoteExpirationCheck();
  const auto letters = sender->letters();
  ASSERT_EQ(letters.size(), 1u);  // the follow-up goes out although no first letter ever did
  EXPECT_EQ(letters[0].subject, "Follow-Up: Quote Pumps & <valves> Expired");
  EXPECT_EQ(letters[0].template_name, "second_reminder.html");
  EXPECT_EQ(letters[0].to, "contact2@customer.example");
  const Value::Map& data = *letters[0].data.Get<Value::Map>();
  EXPECT_EQ(data.size(), 4u);
  EXPECT_EQ(*data.at("CustomerName").Get<Text>(), "Ann2");
  EXPECT_EQ(*data.at("QuoteRef").Get<Text>(), "Pumps & <valves>");
  EXPECT_EQ(*data.at("SubmissionDate").Get<Text>(), "05/03/2025");
  // The expected date comes from the server, because valid_until was computed from its
  // CURRENT_DATE and the test process may be in another zone.
  EXPECT_EQ(*data.at("ExpiryDate").Get<Text>(),
            db_.Scalar("SELECT DATE_FORMAT(CURRENT_DATE - INTERVAL 7 DAY, '%d/%m/%Y')"));
}

TEST_F(QuotesHandlerTest, FailuresCostOnlyTheirOwnLine) {
  // Quote 1's address is three blanks and is refused before the sender is asked; quote 2 reaches
  // the sender and gets its error. Neither is recorded, which is what leaves both open for the
  // next run.
  AddQuote(1, 7, "", "   ");
  AddQuote(2, -7);
  auto sender = std::make_shared<RecordingSender>();
  sender->set_fail(true);
  auto handler = Handler(sender);
  handler->DailyQuoteExpirationCheck();
  EXPECT_THAT(
      OutputLines(),
      ElementsAre("Running DailyQuoteExpirationCheck...",
                  "Error sending FirstReminder for quote 1: recipient email is required",
                  "Error sending SecondReminder for quote 2: failed to send email: 421 mail server unavailable"));
  EXPECT_EQ(db_.Scalar("SELECT COUNT(*) FROM quote_reminders"), "0");

  sender->set_fail(false);  // the next run of the day tries again
  handler->DailyQuoteExpirationCheck();
  EXPECT_EQ(OutputLines().back(), "SecondReminder sent and recorded for quote 2");
  EXPECT_EQ(db_.Scalar("SELECT COUNT(*) FROM quote_reminders"), "1");
}

TEST_F(QuotesHandlerTest, FetchFailuresAreReportedPerPass) {
  // Opening a pool for a database that does not exist succeeds; the error comes with the first
  // query.
  auto broken = tests::Must(platform::mysql::Pool::Open(tests::PoolConfig(db_.server(), db_.name() + "_missing")));
  Handler(std::make_shared<RecordingSender>(), broken)->DailyQuoteExpirationCheck();
  const auto lines = OutputLines();
  // The opening line and one line for each of the three passes: a failed lookup does not stop the
  // passes after it.
  ASSERT_EQ(lines.size(), 4u);
  const std::string cause = fmt::format("Error 1049 (42000): Unknown database '{}_missing'", db_.name());
  EXPECT_EQ(lines[1], "Error getting quotes for day offset 7: " + cause);
  EXPECT_EQ(lines[2], "Error getting quotes for day offset -7: " + cause);
  EXPECT_EQ(lines[3], "Error getting quotes for day offset -60: " + cause);
}

TEST_F(QuotesHandlerTest, SendQuoteReminderEmailChecksItsInputFirst) {
  // A pool that cannot connect shows that the checks come before any database call.
  platform::mysql::Config nowhere = tests::PoolConfig(db_.server(), db_.name());
  nowhere.port = "1";
  auto sender = std::make_shared<RecordingSender>();
  auto handler = Handler(sender, *platform::mysql::Pool::Open(nowhere));
  const Value::Map data;
  const platform::Context ctx = platform::Context::Background();
  struct Case {
    std::string recipient;
    std::int64_t type;
    const Value::Map* data;
    std::string want;
  };
  // Each case breaks one rule and keeps the others: a blank recipient, no data, and the types just
  // below and just above the range 1 to 3. The empty map itself passes as template data.
  const Case cases[] = {
      {" \t ", 1, &data, "recipient email is required"},
      {"a@x", 1, nullptr, "template data is required"},
      {"a@x", 0, &data, "invalid reminder type: UnknownReminder"},
      {"a@x", 4, &data, "invalid reminder type: UnknownReminder"},
  };
  for (const auto& c : cases) {
    auto s = handler->SendQuoteReminderEmail(ctx, 1, QuoteReminderType(c.type), c.recipient, "s", "t.html", c.data,
                                             std::nullopt);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.want);
  }
  EXPECT_TRUE(sender->letters().empty());
}

// Blanks around a recipient are disregarded when checking that there is one, but not when sending,
// so " ann@x " arrives with its spaces.
TEST_F(QuotesHandlerTest, RecipientGoesUntrimmedAndUsernameIsRecordedAsGiven) {
  auto sender = std::make_shared<RecordingSender>();
  auto handler = Handler(sender);
  const Value::Map data;
  const std::optional<std::string> usernames[] = {"jane", "", std::nullopt};
  // No quotes 9 to 11 were added; a reminder can be recorded for them all the same.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(handler->SendQuoteReminderEmail(platform::Context::Background(), 9 + i, FirstReminder, " ann@x ", "s",
                                                "first_reminder.html", &data, usernames[i]));
  }
  EXPECT_EQ(sender->letters().at(0).to, " ann@x ");
  // The quotes put around the name tell an empty username from NULL. CONCAT with NULL gives NULL,
  // and IFNULL turns that into a word, since GROUP_CONCAT would leave a NULL entry out.
  EXPECT_EQ(db_.Scalar("SELECT GROUP_CONCAT(CONCAT(quote_id, ':', reminder_type, ':',"
                       " IFNULL(CONCAT('\\'', username, '\\''), 'NULL')) ORDER BY quote_id) FROM quote_reminders"),
            "9:1:'jane',10:1:'',11:1:NULL");
}

TEST_F(QuotesHandlerTest, LookupAndRecordFailures) {
  AddQuote(1, 7);
  auto sender = std::make_shared<RecordingSender>();
  auto real = std::make_shared<const db::Queries>(db::New(pool_));
  // If the run cannot learn whether a letter was sent, it must not send it: the line reports the
  // lookup and the sender stays unused.
  Handler(sender, pool_, pool_, {}, std::make_shared<FailingLookups>(real))->DailyQuoteExpirationCheck();
  EXPECT_THAT(OutputLines(), ElementsAre("Running DailyQuoteExpirationCheck...",
                                         "Error sending FirstReminder for quote 1: failed to check existing reminders:"
                                         " Error 2013 (HY000): Lost connection to server during query"));
  EXPECT_TRUE(sender->letters().empty());

  // The letter goes out but cannot be recorded: the next run of the day sends it again.
  db_.Exec(
      "CREATE TRIGGER no_reminders BEFORE INSERT ON quote_reminders FOR EACH ROW"
      " SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'disk full'");
  auto handler = Handler(sender);
  handler->DailyQuoteExpirationCheck();
  EXPECT_EQ(OutputLines().back(),
            "Error sending FirstReminder for quote 1: failed to record reminder: Error 1644 (45000): disk full");
  db_.Exec("DROP TRIGGER no_reminders");
  handler->DailyQuoteExpirationCheck();
  EXPECT_EQ(OutputLines().back(), "FirstReminder sent and recorded for quote 1");
  // Two letters for one record: sending comes before recording, so a failed insert costs a second
  // letter and not a lost one.
  EXPECT_EQ(sender->letters().size(), 2u);
  EXPECT_EQ(db_.Scalar("SELECT COUNT(*) FROM quote_reminders"), "1");
}

TEST_F(QuotesHandlerTest, OverlappingRunsOfTwoReplicasSendEachLetterOnce) {
  AddQuote(1, 7);
  AddQuote(2, -7);
  AddQuote(3, -60);
  // A slow mail server keeps every run inside its critical section for a while.
  struct SlowSender final : email::EmailSender {
    platform::Status SendTemplateEmail(const std::string& to, const std::string& s, const std::string& t,
                                       const Value& d, const std::vector<std::string>& c,
                                       const std::vector<std::string>& b) const override {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      return inner->SendTemplateEmail(to, s, t, d, c, b);
    }
    std::shared_ptr<RecordingSender> inner = std::make_shared<RecordingSender>();
  };
  auto slow = std::make_shared<SlowSender>();
  // Three letters at 150 ms hold the others up for about half a second, and the zero error lines
  // below mean that no run gave up waiting under the default limits.
  RunOverlappingOnTwoReplicas(slow);
  EXPECT_EQ(slow->inner->letters().size(), 3u);
  EXPECT_EQ(db_.Scalar("SELECT COUNT(*) FROM quote_reminders"), "3");
  const auto lines = OutputLines();
  EXPECT_EQ(Lines(lines, "Error"), 0u);
  // All six runs print the line, five of them for a letter they found recorded.
  EXPECT_EQ(Lines(lines, "FirstReminder sent and recorded for quote 1"), 6u);
  // Only the run that sent a letter counts it as sent; the five others found it recorded.
  EXPECT_THAT(CountedLetters(metrics_), ElementsAre("FirstReminder sent 1", "FirstReminder skipped_recorded 5",
                                                    "SecondReminder sent 1", "SecondReminder skipped_recorded 5",
                                                    "ThirdReminder sent 1", "ThirdReminder skipped_recorded 5"));
}

TEST_F(QuotesHandlerTest, RunsCountTheirLettersByKindAndOutcome) {
  AddQuote(1, 7, "", "   ");  // no address: refused
  AddQuote(2, -7);
  AddQuote(3, -60);
  auto sender = std::make_shared<RecordingSender>();
  // No wait: a letter another replica holds is busy at once.
  auto handler = Handler(sender, pool_, pool_, ReminderLimits{.lock_wait = std::chrono::seconds(0)});
  const platform::Context ctx = platform::Context::Background();
  // GET_LOCK belongs to the session that took it, so the other replica is played by one connection
  // held for the whole test, and the lock must be released through that same connection.
  auto other = pool_->Hold(ctx);
  ASSERT_TRUE(other);
  const db::LockStatements others_locks(**other);
  // GET_LOCK returns 1 when the lock was obtained, 0 when the wait ran out and NULL on an error.
  ASSERT_EQ(others_locks.GetLock(ctx, {.Name = LockName(3, 3), .Timeout = 0})->Int32, 1);
  EXPECT_EQ(metrics_.last_run_end_seconds.Value(), 0);

  const auto before = std::chrono::system_clock::now();
  handler->DailyQuoteExpirationCheck();
  EXPECT_THAT(CountedLetters(metrics_),
              ElementsAre("FirstReminder refused 1", "SecondReminder sent 1", "ThirdReminder lock_busy 1"));

  ASSERT_EQ(others_locks.ReleaseLock(ctx, LockName(3, 3))->Int32, 1);
  // With the lock free again, quote 3 reaches the sender and fails. Quote 2 is recorded already,
  // so the failing sender is not asked for it.
  sender->set_fail(true);
  handler->DailyQuoteExpirationCheck();
  const auto after = std::chrono::system_clock::now();
  // The counters add up over both runs: the refusal was counted again, the busy letter was not,
  // and the send from the first run still stands.
  EXPECT_THAT(CountedLetters(metrics_),
              ElementsAre("FirstReminder refused 2", "SecondReminder sent 1", "SecondReminder skipped_recorded 1",
                          "ThirdReminder failed 1", "ThirdReminder lock_busy 1"));
  EXPECT_EQ(Observations(metrics_.run_seconds), 2u);
  // Both clock readings are cut to whole seconds like the gauge, and the comparisons allow
  // equality, since a run may begin and end within one second.
  const auto seconds = [](auto t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  EXPECT_GE(metrics_.last_run_end_seconds.Value(), seconds(before));
  EXPECT_LE(metrics_.last_run_end_seconds.Value(), seconds(after));
}

// Quotes whose letters fell due while the service was down, by how many days ago, and two that catch-up
// must never write to.
class CatchUpTest : public QuotesHandlerTest {
 protected:
  void SetUp() override {
    QuotesHandlerTest::SetUp();
    AddQuote(1, 5);    // first letter due 2 days ago
    AddQuote(2, 3);    // first letter due 4 days ago
    AddQuote(3, -9);   // second letter due 2 days ago
    AddQuote(4, -62);  // final letter due 2 days ago
    AddQuote(5, 5);    // first letter due 2 days ago, and sent then
    AddQuote(6, -1);   // expired yesterday: its first letter, due 8 days ago, says "expires soon"
    // The username marks this reminder as one that no run wrote, since runs record NULL. The tests
    // use that to delete or count the runs' own reminders and leave this one alone.
    db_.Exec(
        "INSERT INTO quote_reminders (quote_id, reminder_type, date_sent, username)"
        " VALUES (5, 1, CURRENT_DATE - INTERVAL 2 DAY, 'jsmith')");
  }
};

TEST_F(CatchUpTest, MissedLettersGoOutWithinTheWindowOnly) {
  // Nothing here fell due within the last day, so 0 and 1 send nothing; 3 takes in what was due 2
  // days ago but not quote 2 at 4 days. At 60 quote 4 gets two letters, its second having been due
  // 62 - 7 = 55 days ago. Within a kind the letter due longest ago goes first: quote 2 before 1,
  // and 4 before 3.
  const struct {
    std::int64_t days;
    std::vector<std::string> lines;
  } cases[] = {
      {0, {}},
      {1, {}},
      {3,
       {"FirstReminder sent and recorded for quote 1", "SecondReminder sent and recorded for quote 3",
        "ThirdReminder sent and recorded for quote 4"}},
      {60,
       {"FirstReminder sent and recorded for quote 2", "FirstReminder sent and recorded for quote 1",
        "SecondReminder sent and recorded for quote 4", "SecondReminder sent and recorded for quote 3",
        "ThirdReminder sent and recorded for quote 4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    // Clears what the previous case's runs recorded and keeps quote 5's reminder; without this a
    // case would find the letters of the one before as sent.
    db_.Exec("DELETE FROM quote_reminders WHERE username IS NULL");
    catch_up_days_ = c.days;
    auto sender = std::make_shared<RecordingSender>();
    auto handler = Handler(sender);
    handler->DailyQuoteExpirationCheck();
    std::vector<std::string> want = {"Running DailyQuoteExpirationCheck..."};
    want.insert(want.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(OutputLines(), want);
    EXPECT_EQ(sender->letters().size(), c.lines.size());
    EXPECT_EQ(db_.Scalar("SELECT COUNT(*) FROM quote_reminders WHERE quote_id IN (5, 6) AND username IS NULL"), "0");

    // The letters are recorded now, so the next run finds none missed and says nothing of them.
    handler->DailyQuoteExpirationCheck();
    // Unlike a letter on its due day, which prints its line again when found recorded, a caught-up
    // letter is silent from the second run on.
    EXPECT_THAT(OutputLines(), ElementsAre("Running DailyQuoteExpirationCheck..."));
    EXPECT_EQ(sender->letters().size(), c.lines.size());
  }
}

TEST_F(CatchUpTest, LateLetterGoesToTheContactAsOnItsDay) {
  catch_up_days_ = 3;
  auto sender = std::make_shared<RecordingSender>();
  Handler(sender)->DailyQuoteExpirationCheck();
  const auto letters = sender->letters();
  ASSERT_FALSE(letters.empty());
  // First reminders are handled before the others, so entry 0 is quote 1's; quote 2's letter, 4
  // days late, is outside the 3-day window.
  EXPECT_EQ(letters[0].to, "contact1@customer.example");
  EXPECT_EQ(letters[0].subject, "Reminder: Quote ENQ-1 Expires Soon");
  EXPECT_EQ(letters[0].template_name, "first_reminder.html");
  EXPECT_EQ(db_.Scalar("SELECT CONCAT(reminder_type, ':', username IS NULL) FROM quote_reminders WHERE quote_id = 1"),
            "1:1");
}

TEST_F(CatchUpTest, TwoReplicasCatchingUpSendEachLetterOnce) {
  catch_up_days_ = 3;
  auto sender = std::make_shared<RecordingSender>();
  RunOverlappingOnTwoReplicas(sender);
  // A multiset keeps duplicates, so a letter sent twice would make the comparison fail, and it
  // sorts, since the order of sending can differ between overlapping runs.
  std::multiset<std::string> subjects;
  for (const auto& l : sender->letters()) subjects.insert(l.subject);
  EXPECT_EQ(subjects,
            (std::multiset<std::string>{"Reminder: Quote ENQ-1 Expires Soon", "Follow-Up: Quote ENQ-3 Expired",
                                        "Final Reminder: Quote ENQ-4 Closed"}));
  EXPECT_EQ(db_.Scalar("SELECT COUNT(*) FROM quote_reminders WHERE username IS NULL"), "3");
  EXPECT_EQ(Lines(OutputLines(), "Error"), 0u);
}

TEST_F(QuotesHandlerTest, LetterLockedByAnotherReplica) {
  AddQuote(1, 7);
  auto sender = std::make_shared<RecordingSender>();
  auto handler = Handler(sender, pool_, pool_, ReminderLimits{.lock_wait = std::chrono::seconds(1)});
  const platform::Context ctx = platform::Context::Background();
  auto other = pool_->Hold(ctx);
  ASSERT_TRUE(other);
  const db::LockStatements others_locks(**other);
  ASSERT_EQ(others_locks.GetLock(ctx, {.Name = LockName(1, 1), .Timeout = 0})->Int32, 1);

  handler->DailyQuoteExpirationCheck();
  EXPECT_EQ(OutputLines().back(),
            fmt::format("Error sending FirstReminder for quote 1: failed to check existing reminders: waited 1 s for"
                        " the reminder lock {}: another run is still sending this letter",
                        LockName(1, 1)));
  EXPECT_TRUE(sender->letters().empty());

  // A wait that the server ends without an answer is an error of its own, not a busy letter.
  DatabaseReminderGuard patient(pool_, db_.name(), {.lock_wait = std::chrono::seconds(30)});
  // Polls the server's process list until the waiting GET_LOCK shows up, then ends it. The query's
  // own text contains both patterns, so the second condition keeps it from finding itself. IFNULL
  // makes "no such statement" an empty string, on which the loop sleeps and asks again.
  std::thread killer([&] {
    std::string id;
    while ((id = db_.Scalar("SELECT IFNULL(MAX(id), '') FROM information_schema.processlist"
                            " WHERE info LIKE '%GET_LOCK(%' AND info NOT LIKE '%processlist%'"))
               .empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    db_.Exec("KILL QUERY " + id);
  });
  auto killed = patient.Acquire(ctx, 1, 1, std::chrono::seconds(30));
  // Joined before the assertion: leaving the test with the thread still joinable would end the
  // process.
  killer.join();
  ASSERT_FALSE(killed);
  EXPECT_FALSE(platform::Is(killed.error(), kErrLetterBusy)) << killed.error().message();
  EXPECT_EQ(killed.error().message(), "the server gave no answer for the reminder lock " + LockName(1, 1));

  ASSERT_EQ(others_locks.ReleaseLock(ctx, LockName(1, 1))->Int32, 1);
  handler->DailyQuoteExpirationCheck();
  EXPECT_EQ(OutputLines().back(), "FirstReminder sent and recorded for quote 1");
}

TEST_F(QuotesHandlerTest, HungMailServerNeverTakesThePagesConnections) {
  // Enough letters to keep runs busy for the whole test: if the mail limits end a letter after
  // about 300 ms, 40 of them outlast the roughly 3 s of page requests.
  for (int id = 1; id <= 40; ++id) AddQuote(id, 7);
  // The server accepts connections and never says a word.
  email::testing::ScriptedSmtpPeer peer({std::string(email::testing::kSilent)});
  email::EmailSettings settings;
  settings.smtp.SMTPHost = "127.0.0.1";
  settings.smtp.SMTPPort = peer.port();
  settings.timeouts = {std::chrono::seconds(1), std::chrono::milliseconds(300), std::chrono::milliseconds(300)};
  // Small pools, so that a single connection taken from the page would show.
  auto page_pool = SmallPool();
  auto run_pool = SmallPool();
  auto handler = Handler(std::make_shared<email::EmailService>(settings), page_pool, run_pool,
                         {.lock_wait = std::chrono::seconds(1), .db_call = std::chrono::seconds(5)});
  platform::http::testing::TestServer server(
      [handler](platform::http::ResponseWriter& w, const platform::http::Request& r) {
        handler->QuotesOutstandingView(w, r);
      });

  auto [stop, stop_runs] = platform::Context::WithCancel(platform::Context::Background());
  std::vector<std::thread> runs;
  int pages = 0;
  int busy_run_connections = 0;
  for (int round = 0; round < 12; ++round) {
    // A new run starts in every second round, six in all and about half a second apart, so they
    // overlap. The lambda takes its own copy of stop.
    if (round % 2 == 0) runs.emplace_back([&, stop = stop] { handler->DailyQuoteExpirationCheck(stop); });
    auto page = platform::http::testing::Fetch(server.port(), "GET", "/go/quotes");
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->status, 200);
    ++pages;
    const auto stats = run_pool->stats();
    // Open less idle is the number of run connections in use at that moment; the highest sample is
    // kept.
    busy_run_connections = std::max(busy_run_connections, stats.open - stats.idle);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  stop_runs.Cancel();  // each run finishes the letter it is on and starts no other
  for (auto& t : runs) t.join();

  EXPECT_EQ(pages, 12);
  EXPECT_LE(busy_run_connections, 2);
  EXPECT_EQ(db_.Scalar("SELECT COUNT(*) FROM quote_reminders"), "0");
  const auto lines = OutputLines();
  EXPECT_EQ(Lines(lines, "Running DailyQuoteExpirationCheck..."), runs.size());
  // What is left after one opening line per run are the letter lines; the next checks show that
  // there are some and that they report errors.
  const std::size_t letters = lines.size() - runs.size();
  EXPECT_GT(letters, 0u);
  EXPECT_EQ(Lines(lines, "Error sending FirstReminder for quote "), letters);
  for (const std::string& line : lines) {
    if (line.starts_with("Error")) {
      // A server that accepts and stays silent counts as a failed dial, since its greeting never
      // comes. The other runs find the letter locked and report it busy.
      EXPECT_THAT(line, ::testing::AnyOf(HasSubstr(": failed to send email: failed to dial SMTP server: "),
                                         ::testing::EndsWith(": another run is still sending this letter")));
    }
  }
}

// Runs fired every tick (as the scheduler does, sped up) against a mail server that never answers: the
// first run holds every letter until the mail limits end each one; the runs after it report the letters
// within the lock wait and end, so runs in progress do not pile up.
TEST_F(QuotesHandlerTest, SilentMailServerHoldsOneRunAndLaterRunsEndWithinTheLockWait) {
  for (int id = 1; id <= 3; ++id) AddQuote(id, 7);
  email::testing::ScriptedSmtpPeer peer({std::string(email::testing::kSilent)});
  email::EmailSettings settings;
  settings.smtp.SMTPHost = "127.0.0.1";
  settings.smtp.SMTPPort = peer.port();
  // Two seconds end a letter that gets no greeting, so three letters keep the first run busy for
  // about 6 s, as long as 30 ticks of 200 ms take.
  settings.timeouts = {std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(2)};
  auto handler = Handler(std::make_shared<email::EmailService>(settings), pool_, SmallPool(),
                         {.lock_wait = std::chrono::seconds(1), .db_call = std::chrono::seconds(5)});

  constexpr int kTicks = 30;
  std::atomic<int> in_progress{0};
  int most_in_progress = 0;
  std::vector<std::thread> runs;
  for (int tick = 0; tick < kTicks; ++tick) {
    // Counted before the thread starts, so the reading below includes this run even if it has not
    // been scheduled yet.
    ++in_progress;
    runs.emplace_back([&] {
      handler->DailyQuoteExpirationCheck();
      --in_progress;
    });
    // A run comes every 200 ms, so with waits of about 1 s some five are waiting beside the one
    // that sends, well under the limit of 10. If a run waited 1 s for each of its three letters in
    // turn, about 15 would pile up.
    most_in_progress = std::max(most_in_progress, in_progress.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (auto& t : runs) t.join();

  // One run held for the three letters (about 6 s), and the runs of the last lock wait or so beside it.
  EXPECT_LE(most_in_progress, 10);
  const auto lines = OutputLines();
  // Each run prints its opening line and one line for each of the three letters, so 30 runs give
  // 120 lines; no letter is dropped in silence.
  EXPECT_EQ(lines.size(), kTicks * 4u);
  std::set<std::string> failed;
  std::size_t busy = 0;
  for (const std::string& line : lines) {
    if (line.starts_with("Running")) continue;
    if (line.ends_with(": another run is still sending this letter")) {
      ++busy;
    } else {
      EXPECT_THAT(line, HasSubstr(": failed to send email: ")) << line;
      // Cutting at the first colon leaves the kind and quote number, and the set folds repeats: a
      // run that comes after a letter was given up may try it and fail again.
      failed.insert(line.substr(0, line.find(':')));
    }
  }
  // Every letter's outcome is reported once the mail limits end it; the other runs report it busy.
  EXPECT_EQ(failed,
            (std::set<std::string>{"Error sending FirstReminder for quote 1", "Error sending FirstReminder for quote 2",
                                   "Error sending FirstReminder for quote 3"}));
  EXPECT_GT(busy, 0u);
  EXPECT_EQ(db_.Scalar("SELECT COUNT(*) FROM quote_reminders"), "0");
}

// ThrowingSender throws on its first letter, as a faulty sender might, and sends the others.
class ThrowingSender final : public email::EmailSender {
 public:
  platform::Status SendTemplateEmail(const std::string&, const std::string&, const std::string&, const Value&,
                                     const std::vector<std::string>&, const std::vector<std::string>&) const override {
    // exchange returns the old value as it sets the new one, so exactly one call sees false, even
    // if two threads arrive together.
    if (!thrown_.exchange(true)) throw std::runtime_error("sender fault");
    return {};
  }

 private:
  mutable std::atomic<bool> thrown_{false};
};

TEST_F(QuotesHandlerTest, LetterOfARunThatThrewIsLetGoForTheNextRun) {
  AddQuote(1, 7);
  auto handler = Handler(std::make_shared<ThrowingSender>());
  // The exception is passed on to the caller; the lock and the claim have to be released while it
  // unwinds.
  EXPECT_THROW(handler->DailyQuoteExpirationCheck(), std::runtime_error);
  // Neither the process's claim nor the database lock outlived the run.
  EXPECT_EQ(db_.Scalar("SELECT IS_FREE_LOCK('" + LockName(1, 1) + "')"), "1");
  handler->DailyQuoteExpirationCheck();
  EXPECT_EQ(OutputLines().back(), "FirstReminder sent and recorded for quote 1");
}

// A mail server's reply stands in the run's line as one line, its line breaks escaped, so it cannot
// forge a line of the run.
TEST_F(QuotesHandlerTest, MailServerTextStaysWithinItsLetterLine) {
  AddQuote(1, 7);
  // The peer's answers in order: the greeting, one acceptance, then a refusal whose text holds a
  // carriage return and a copy of a run's success line.
  email::testing::ScriptedSmtpPeer peer(
      {"220 hi", "250 ok", "550 no\rFirstReminder sent and recorded for quote 999", "221 bye"});
  email::EmailSettings settings;
  settings.smtp.SMTPHost = "127.0.0.1";
  settings.smtp.SMTPPort = peer.port();
  settings.smtp.FromAddress = "quotes@lumo.example";
  Handler(std::make_shared<email::EmailService>(settings))->DailyQuoteExpirationCheck();
  const auto lines = OutputLines();
  // The reader splits at the newline character alone, so a raw carriage return would not add a
  // line here; the last check looks for it written out as a backslash and an r.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], ::testing::StartsWith("Error sending FirstReminder for quote 1: failed to send email: "));
  EXPECT_THAT(lines[1], HasSubstr("550 no\\rFirstReminder sent and recorded for quote 999"));
}

TEST_F(QuotesHandlerTest, PageListsEachQuoteInItsWindowInOrder) {
  // The page shows 0 to 7 days ahead and 1 to 60 days past; 8 and -61 lie one day outside. The ids
  // do not follow the dates, so the order on the page cannot come from them.
  const std::pair<int, int> quotes[] = {{1, 3}, {2, -10}, {3, 0}, {4, -60}, {5, 7}, {6, -1}, {7, 8}, {8, -61}};
  // The forced sign and the closing d keep titles from matching inside one another: "Quote-1d" is
  // not part of "Quote-10d".
  for (auto [id, days] : quotes) AddQuote(id, days, fmt::format("Quote{:+}d", days));
  auto handler = Handler(std::make_shared<RecordingSender>());
  platform::http::testing::TestServer server(
      [handler](platform::http::ResponseWriter& w, const platform::http::Request& r) {
        handler->QuotesOutstandingView(w, r);
      });
  auto page = platform::http::testing::Fetch(server.port(), "GET", "/go/quotes");
  ASSERT_TRUE(page);
  const std::string& body = page->body;
  const std::size_t expiring = body.find("quote-list--expiring");
  const std::size_t expired = body.find("quote-list--expired");
  ASSERT_LT(expiring, expired);
  // Positions of the titles within each list; npos when a title is not in that list.
  auto in = [&](std::size_t from, std::size_t to, std::string_view title) {
    // A failed find gives npos, which is not below `to`, so it takes the same path as a title
    // found past the list.
    const std::size_t at = body.find(title, from);
    return at < to ? at : std::string::npos;
  };
  const std::size_t soon[] = {in(expiring, expired, "Quote+0d"), in(expiring, expired, "Quote+3d"),
                              in(expiring, expired, "Quote+7d")};
  const std::size_t past[] = {in(expired, body.size(), "Quote-1d"), in(expired, body.size(), "Quote-10d"),
                              in(expired, body.size(), "Quote-60d")};
  // Both arrays decay to pointers, hence the fixed indexes. npos is the largest value of its type,
  // so rising positions with a last one that is not npos mean that all three titles were found.
  for (const auto* list : {soon, past}) {
    EXPECT_NE(list[0], std::string::npos);
    EXPECT_LT(list[0], list[1]);
    EXPECT_LT(list[1], list[2]);
    EXPECT_NE(list[2], std::string::npos);
  }
  EXPECT_THAT(body, Not(HasSubstr("Quote+8d")));
  EXPECT_THAT(body, Not(HasSubstr("Quote-61d")));
}

// A stop that comes while a letter is being sent lets that letter be sent and recorded, and starts no other.
TEST_F(QuotesHandlerTest, AStopFinishesTheLetterInProgressAndStartsNoOther) {
  AddQuote(1, 7);
  AddQuote(2, 7);
  AddQuote(3, -7);
  struct StoppingSender final : email::EmailSender {
    platform::Status SendTemplateEmail(const std::string& to, const std::string& s, const std::string& t,
                                       const Value& d, const std::vector<std::string>& c,
                                       const std::vector<std::string>& b) const override {
      // The stop is requested before the letter is passed on, so it is pending while the letter is
      // still to be sent and recorded.
      stop.request_stop();
      return inner->SendTemplateEmail(to, s, t, d, c, b);
    }
    mutable std::stop_source stop;
    std::shared_ptr<RecordingSender> inner = std::make_shared<RecordingSender>();
  };
  auto sender = std::make_shared<StoppingSender>();
  auto handler = Handler(sender, nullptr, nullptr, {}, nullptr, sender->stop.get_token());
  handler->DailyQuoteExpirationCheck();
  // Quote 2 is due in the same pass and quote 3 in the next one, so the stop has to end both the
  // loop over letters and the passes after it, with no line for what was left.
  EXPECT_THAT(OutputLines(),
              ElementsAre("Running DailyQuoteExpirationCheck...", "FirstReminder sent and recorded for quote 1"));
  EXPECT_EQ(sender->inner->letters().size(), 1u);
  EXPECT_EQ(db_.Scalar("SELECT GROUP_CONCAT(quote_id) FROM quote_reminders"), "1");
}

TEST_F(QuotesHandlerTest, PageThroughRealHttp) {
  AddQuote(1, 0, "Valves <script>alert(1)</script>");
  AddQuote(2, -1, "Expired pumps");
  AddQuote(3, 8, "Too far ahead");
  auto handler = Handler(std::make_shared<RecordingSender>());
  platform::http::testing::TestServer server(
      [handler](platform::http::ResponseWriter& w, const platform::http::Request& r) {
        handler->QuotesOutstandingView(w, r);
      });

  auto guest = platform::http::testing::Fetch(server.port(), "GET", "/go/quotes");
  ASSERT_TRUE(guest);
  EXPECT_EQ(guest->status, 200);
  EXPECT_EQ(guest->headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(guest->body, HasSubstr("Guest"));
  EXPECT_THAT(guest->body, HasSubstr("Valves &lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_THAT(guest->body, Not(HasSubstr("<script>alert(1)")));
  EXPECT_THAT(guest->body, HasSubstr("Expired pumps"));
  EXPECT_THAT(guest->body, Not(HasSubstr("Too far ahead")));

  auto jane = platform::http::testing::Fetch(server.port(), "GET", "/go/quotes",
                                             {{"Authorization", "Basic amFuZTpzZWNyZXQ="}});  // jane:secret
  ASSERT_TRUE(jane);
  EXPECT_THAT(jane->body, HasSubstr("Jane"));
}

TEST_F(QuotesHandlerTest, PageAnswers500WithTheDatabaseError) {
  auto broken = tests::Must(platform::mysql::Pool::Open(tests::PoolConfig(db_.server(), db_.name() + "_missing")));
  auto handler = Handler(std::make_shared<RecordingSender>(), broken);
  platform::http::testing::TestServer server(
      [handler](platform::http::ResponseWriter& w, const platform::http::Request& r) {
        handler->QuotesOutstandingView(w, r);
      });
  auto res = platform::http::testing::Fetch(server.port(), "GET", "/go/quotes");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->headers.Get("Content-Type"), "text/plain; charset=utf-8");
  // The body is the database's message as plain text with a line break after it.
  EXPECT_EQ(res->body, fmt::format("Error 1049 (42000): Unknown database '{}_missing'\n", db_.name()));
}

TEST_F(QuotesHandlerTest, AFailedRenderAnswers500WithNothingOfThePage) {
  templates::testing::TempTree tree;
  // Gives each page file the manager expects a stub that renders nothing; the layout written next
  // is the part that matters here.
  for (std::string_view page : templates::kPages) tree.Write(std::string(page), "{{/* unused */}}");
  // The template parses, and writes some text before truncate refuses the length -1, so the
  // failure comes in the middle of rendering.
  tree.Write("layouts/base.html", R"({{define "base"}}<p>the start of the page</p>{{truncate "x" -1}}{{end}})");
  auto failing = templates::TemplateManager::New(tree.root());
  ASSERT_TRUE(failing) << failing.error().message();
  // Takes the place of the fixture's templates, and must happen before Handler reads tmpl_.
  tmpl_ = *failing;
  auto handler = Handler(std::make_shared<RecordingSender>());
  platform::http::testing::TestServer server(
      [handler](platform::http::ResponseWriter& w, const platform::http::Request& r) {
        handler->QuotesOutstandingView(w, r);
      });
  auto res = platform::http::testing::Fetch(server.port(), "GET", "/go/quotes");
  ASSERT_TRUE(res);
  // The status can still become 500 because nothing was sent yet: the page has to be rendered in
  // full before its first byte goes out.
  EXPECT_EQ(res->status, 500);
  EXPECT_THAT(res->body, AllOf(::testing::StartsWith("template: base.html:1: executing \"base\""),
                               HasSubstr("negative length"), Not(HasSubstr("the start of the page"))));
}

// Whatever cannot be read as a Basic name falls back to Guest and not to an error: no header,
// another scheme, bad Base64, no colon or an empty name.
TEST(GetUsername, BasicNameTitleCasedOrGuest) {
  struct Case {
    const char* authorization;
    const char* want;
  };
  const Case cases[] = {
      {nullptr, "Guest"},
      {"Basic amFuZTpzZWNyZXQ=", "Jane"},                     // jane:secret
      {"Basic bWFyeS1hbm4gbyduZWlsOng=", "Mary-Ann O'Neil"},  // mary-ann o'neil:x
      {"Basic OnNlY3JldA==", "Guest"},                        // empty name
      {"Bearer amFuZTpzZWNyZXQ=", "Guest"},                   // another scheme
      {"Basic !!!", "Guest"},                                 // not Base64
      {"Basic amFuZQ==", "Guest"},                            // no colon
  };
  for (const auto& c : cases) {
    // A null entry means a request without the header, so the trace needs a text of its own for
    // it.
    SCOPED_TRACE(c.authorization ? c.authorization : "(none)");
    platform::http::Headers headers;
    if (c.authorization) headers.Set("Authorization", c.authorization);
    auto r = platform::http::Request::Make("GET", "/go/quotes", headers, platform::Context::Background());
    ASSERT_TRUE(r);
    EXPECT_EQ(getUsername(*r), c.want);
  }
}

}  // namespace
}  // namespace lumo::quotes
