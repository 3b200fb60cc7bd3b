#include "lumo/quotes/quotes_handler.h"

#include <iostream>

#include <fmt/format.h>

#include "platform/base/text.h"
#include "platform/html_template/value_text.h"

namespace lumo::quotes {
namespace {

using platform::Fail;
using platform::Result;
using platform::Status;
using platform::Wrap;

// Wrap each window row in its wrapper and make it a quote row map, in the order of the rows.
template <class Wrapper, class Rows>
Value::List ToQuoteRowMaps(Rows rows, const Timestamp& now) {
  Value::List out;
  out.reserve(rows.size());
  for (auto& row : rows) out.emplace_back(formatQuoteRow(Wrapper(std::move(row)), now));
  return out;
}

// Text of a map entry, or empty text when it is missing or no text.
std::string TextOf(const Value::Map& m, std::string_view key) {
  auto it = m.find(key);
  if (it == m.end()) return {};
  const std::string* s = it->second.Get<std::string>();
  return s != nullptr ? *s : std::string();
}

// The "%v" form of the map's "ID".
std::string IdText(const Value::Map& m) {
  auto it = m.find("ID");
  return it == m.end() ? "<nil>" : platform::html_template::DefaultText(it->second);
}

}  // namespace

QuotesHandler::QuotesHandler(Deps deps) : deps_(std::move(deps)) {}

std::shared_ptr<const QuotesHandler> NewQuotesHandler(QuotesHandler::Deps deps) {
  return std::make_shared<const QuotesHandler>(std::move(deps));
}

Result<Value::List> QuotesHandler::GetOutstandingQuotes(const platform::http::Request& r,
                                                        std::int64_t daysUntilExpiry) const {
  const platform::Context& ctx = r.context();
  const Timestamp now = deps_.clock->Now();
  if (daysUntilExpiry < 0) {
    auto rows = deps_.queries->GetRecentlyExpiredQuotes(ctx, db::Untyped(-daysUntilExpiry));
    if (!rows) return Fail(rows.error());
    return ToQuoteRowMaps<RecentlyExpiredQuoteRowWrapper>(std::move(*rows), now);
  }
  auto rows = deps_.queries->GetExpiringSoonQuotes(ctx, db::Untyped(daysUntilExpiry));
  if (!rows) return Fail(rows.error());
  return ToQuoteRowMaps<ExpiringSoonQuoteRowWrapper>(std::move(*rows), now);
}

Result<Value::List> QuotesHandler::GetOutstandingQuotesOnDay(const platform::http::Request& r,
                                                             std::int64_t day) const {
  const platform::Context& ctx = r.context();
  const Timestamp now = deps_.clock->Now();
  if (day < 0) {
    auto rows = deps_.queries->GetRecentlyExpiredQuotesOnDay(ctx, db::Untyped(-day));
    if (!rows) return Fail(rows.error());
    return ToQuoteRowMaps<RecentlyExpiredQuoteOnDayRowWrapper>(std::move(*rows), now);
  }
  auto rows = deps_.queries->GetExpiringSoonQuotesOnDay(ctx, db::Untyped(day));
  if (!rows) return Fail(rows.error());
  return ToQuoteRowMaps<ExpiringSoonQuoteOnDayRowWrapper>(std::move(*rows), now);
}

void QuotesHandler::QuotesOutstandingView(platform::http::ResponseWriter& w, const platform::http::Request& r) const {
  auto expiring = GetOutstandingQuotes(r, 7);
  if (!expiring) return platform::http::WriteError(w, expiring.error().message(), 500);
  auto expired = GetOutstandingQuotes(r, -60);
  if (!expired) return platform::http::WriteError(w, expired.error().message(), 500);

  const Value data(Value::Map{
      {"ExpiringSoonQuotes", Value(std::move(*expiring))},
      {"RecentlyExpiredQuotes", Value(std::move(*expired))},
      {"User", Value(getUsername(r))},
  });
  // The page is rendered whole before anything goes out, so that a render that fails part way answers 500
  // with its error instead of a truncated page under 200. It is a few hundred KiB at most.
  platform::StringSink page;
  if (auto s = deps_.tmpl->Render(page, "quotes/index.html", data); !s) {
    return platform::http::WriteError(w, s.error().message(), 500);
  }
  (void)w.Write(page.str());  // a client gone away is no error of the page's
}

std::string getUsername(const platform::http::Request& r) {
  auto credentials = r.BasicAuth();
  if (!credentials || credentials->user.empty()) return "Guest";
  return platform::TitleCase(credentials->user);
}

// ---- the reminder run ----

std::string ReminderDate(std::string_view text) {
  // YYYY-MM-DDThh:mm:ss[.frac](Z|±hh:mm); the date part is already in the zone the text carries.
  auto digits = [&](std::size_t at, std::size_t n) {
    if (at + n > text.size()) return false;
    for (std::size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
  };
  auto is = [&](std::size_t at, char c) { return at < text.size() && text[at] == c; };
  bool ok = digits(0, 4) && is(4, '-') && digits(5, 2) && is(7, '-') && digits(8, 2) &&
            (is(10, 'T') || is(10, 't')) && digits(11, 2) && is(13, ':') && digits(14, 2) && is(16, ':') &&
            digits(17, 2);
  std::size_t at = 19;
  if (ok && is(at, '.')) {
    std::size_t end = at + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    ok = end > at + 1;
    at = end;
  }
  if (ok) {
    if (is(at, 'Z') || is(at, 'z')) {
      ok = at + 1 == text.size();
    } else {
      ok = (is(at, '+') || is(at, '-')) && digits(at + 1, 2) && is(at + 3, ':') && digits(at + 4, 2) &&
           at + 6 == text.size();
    }
  }
  if (ok) {
    const int year = std::stoi(std::string(text.substr(0, 4)));
    const unsigned month = static_cast<unsigned>(std::stoi(std::string(text.substr(5, 2))));
    const unsigned day = static_cast<unsigned>(std::stoi(std::string(text.substr(8, 2))));
    const date::year_month_day ymd{date::year{year}, date::month{month}, date::day{day}};
    ok = ymd.ok() && std::stoi(std::string(text.substr(11, 2))) < 24 &&
         std::stoi(std::string(text.substr(14, 2))) < 60 && std::stoi(std::string(text.substr(17, 2))) < 61;
  }
  if (!ok) return std::string(text);
  return fmt::format("{}/{}/{}", text.substr(8, 2), text.substr(5, 2), text.substr(0, 4));
}

void QuotesHandler::PrintLine(std::string_view line) const {
  std::ostream& out = deps_.out != nullptr ? *deps_.out : std::cout;
  std::lock_guard lock(out_mu_);
  out << line << '\n';
  out.flush();
}

void QuotesHandler::DailyQuoteExpirationCheck() const {
  PrintLine("Running DailyQuoteExpirationCheck...");
  for (const quoteReminderJob& job : reminderJobs) {
    if (deps_.stop.stop_requested()) return;
    RunPass(job);
  }
}

void QuotesHandler::RunPass(const quoteReminderJob& job) const {
  // The run has no request of its own: its queries run under a background context.
  static const auto empty_request =
      platform::http::Request::Make("GET", "/", {}, platform::Context::Background()).value();
  auto quotes = GetOutstandingQuotesOnDay(empty_request, job.DayOffset);
  if (!quotes) {
    PrintLine(fmt::format("Error getting quotes for day offset {}: {}", job.DayOffset, quotes.error().message()));
    return;
  }
  for (const Value& quote : *quotes) {
    // The stop is looked at between letters only: a letter once begun is sent and recorded.
    if (deps_.stop.stop_requested()) return;
    const Value::Map& row = *quote.Get<Value::Map>();
    const Value::Map data{
        {"CustomerName", row.at("CustomerName")},
        {"SubmissionDate", Value(ReminderDate(TextOf(row, "DateIssued")))},
        {"ExpiryDate", Value(ReminderDate(TextOf(row, "ValidUntil")))},
        {"QuoteRef", row.at("EnquiryRef")},
    };
    const std::int32_t* id = row.at("ID").Get<std::int32_t>();
    const std::string recipient = TextOf(row, "CustomerEmail");
    std::string subject(job.Subject);
    subject.replace(subject.find("%s"), 2, TextOf(row, "EnquiryRef"));

    Status sent = SendQuoteReminderEmail(platform::Context::Background(), id != nullptr ? *id : 0, job.ReminderType,
                                         recipient, subject, std::string(job.Template), &data, std::nullopt);
    if (!sent) {
      PrintLine(fmt::format("Error sending {} for quote {}: {}", job.ReminderType.String(), IdText(row),
                            sent.error().message()));
    } else {
      PrintLine(fmt::format("{} sent and recorded for quote {}", job.ReminderType.String(), IdText(row)));
    }
  }
}

Status QuotesHandler::SendQuoteReminderEmail(const platform::Context& ctx, std::int32_t quoteID,
                                             QuoteReminderType reminderType, const std::string& recipient,
                                             const std::string& subject, const std::string& templateName,
                                             const Value::Map* templateData,
                                             const std::optional<std::string>& username) const {
  if (platform::TrimSpace(recipient).empty()) return Fail("recipient email is required");
  if (templateData == nullptr) return Fail("template data is required");
  if (reminderType != FirstReminder && reminderType != SecondReminder && reminderType != ThirdReminder) {
    return Fail(fmt::format("invalid reminder type: {}", reminderType.String()));
  }

  // The lookup, the sending and the record form one critical section across every run and replica. A
  // letter already recorded needs no guard, which keeps the every-minute runs cheap once the day's letters
  // are out; one not yet recorded is looked up again under the guard, since another run may have sent it
  // meanwhile.
  const db::GetQuoteRemindersByTypeParams kind{quoteID, static_cast<std::int32_t>(reminderType.value())};
  auto recorded = [&]() -> platform::Result<bool> {
    auto existing = deps_.queries->GetQuoteRemindersByType(ctx, kind);
    if (!existing) return Fail(Wrap("failed to check existing reminders", existing.error()));
    return !existing->empty();
  };
  auto already = recorded();
  if (!already) return Fail(already.error());
  if (*already) return {};

  std::unique_ptr<ReminderGuard::Hold> hold;
  if (deps_.guard) {
    auto held = deps_.guard->Acquire(ctx, quoteID, reminderType.value());
    if (!held) return Fail(Wrap("failed to check existing reminders", held.error()));
    hold = std::move(*held);
    already = recorded();
    if (!already) return Fail(already.error());
    if (*already) return {};
  }

  if (auto s = deps_.emailService->SendTemplateEmail(recipient, subject, templateName, Value(*templateData), {}, {});
      !s) {
    return Fail(Wrap("failed to send email", s.error()));
  }

  db::InsertQuoteReminderParams record;
  record.QuoteID = quoteID;
  record.ReminderType = static_cast<std::int32_t>(reminderType.value());
  record.DateSent = deps_.clock->Now().ToUtc();
  record.Username = username ? db::NullString{*username, true} : db::NullString{};
  if (auto inserted = deps_.queries->InsertQuoteReminder(ctx, record); !inserted) {
    return Fail(Wrap("failed to record reminder", inserted.error()));
  }
  return {};
}

}  // namespace lumo::quotes
