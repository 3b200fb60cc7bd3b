#include "lumo/quotes/letter_preview.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "lumo/quotes/due_letters.h"
#include "platform/base/context.h"

namespace lumo::quotes {
namespace {

using platform::Context;
using platform::Fail;
using platform::Status;
using platform::Wrap;

struct Tally {
  int would_send = 0;
  int recorded = 0;
  int refused = 0;
};

Status WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
  file.close();
  if (!file) return Fail(fmt::format("failed to write {}: {}", path.string(), std::strerror(errno)));
  return {};
}

// Preview goes through one letter the way the run's SendQuoteReminderEmail does, stopping where the run
// would hand the message to the mail server.
class Preview {
 public:
  Preview(const db::QuoteQueries& queries, const email::EmailService& mail, const std::filesystem::path& dir,
          const PreviewSettings& settings, std::ostream& out)
      : queries_(queries), mail_(mail), dir_(dir), settings_(settings), out_(out) {}

  Status Letter(const quoteReminderJob& job, const QuoteWindowRow& quote, bool late) {
    const Value::Map data = LetterData(quote);
    const std::string subject = LetterSubject(job, quote);
    const std::string about = fmt::format("{} for quote {} to {}, \"{}\"", job.ReminderType.String(),
                                          quote.DocumentID, quote.CustomerEmail, subject);
    if (auto checked = CheckLetter(quote.CustomerEmail, &data, job.ReminderType); !checked) {
      Refused(job, quote, checked.error());
      return {};
    }
    auto recorded = Recorded(job, quote);
    if (!recorded) {
      Refused(job, quote, recorded.error());
      return {};
    }
    if (*recorded) {
      ++tally_.recorded;
      out_ << about << ": already recorded\n";
      return {};
    }
    auto composed = mail_.ComposeTemplateEmail(quote.CustomerEmail, subject, std::string(job.Template),
                                               Value(data), {}, {});
    if (!composed) {
      Refused(job, quote, Wrap("failed to send email", composed.error()));
      return {};
    }
    const std::string file = fmt::format("{}-quote-{}.eml", job.ReminderType.String(), quote.DocumentID);
    if (auto written = WriteFile(dir_ / file, composed->message); !written) return written;
    ++tally_.would_send;
    out_ << about << ": would be sent" << (late ? " late" : "") << " (" << file << ")\n";
    return {};
  }

  void Summary() const {
    out_ << fmt::format("{} would be sent, {} already recorded, {} refused\n", tally_.would_send, tally_.recorded,
                        tally_.refused);
  }

 private:
  platform::Result<bool> Recorded(const quoteReminderJob& job, const QuoteWindowRow& quote) const {
    auto [call, cancel] = Context::WithTimeout(Context::Background(), settings_.db_call);
    auto existing = queries_.GetQuoteRemindersByType(
        call, {quote.DocumentID, static_cast<std::int32_t>(job.ReminderType.value())});
    if (!existing) return Fail(Wrap("failed to check existing reminders", existing.error()));
    return !existing->empty();
  }

  // Refused prints the line the run would print for a letter it could not send.
  void Refused(const quoteReminderJob& job, const QuoteWindowRow& quote, const platform::Error& err) {
    ++tally_.refused;
    out_ << SendErrorLine(job, quote.DocumentID, err) << '\n';
  }

  const db::QuoteQueries& queries_;
  const email::EmailService& mail_;
  const std::filesystem::path& dir_;
  const PreviewSettings& settings_;
  std::ostream& out_;
  Tally tally_;
};

}  // namespace

Status PreviewLetters(const db::QuoteQueries& queries, const email::EmailService& mail,
                      const std::filesystem::path& dir, const PreviewSettings& settings, std::ostream& out) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Fail(fmt::format("failed to create {}: {}", dir.string(), ec.message()));

  Preview preview(queries, mail, dir, settings, out);
  bool fetched_all = true;
  for (const quoteReminderJob& job : reminderJobs) {
    for (const DueQuotes& due : FetchDueQuotes(queries, job, settings.catch_up_days, settings.db_call)) {
      if (!due.rows) {
        out << FetchErrorLine(job, due.rows.error()) << '\n';
        fetched_all = false;
        continue;
      }
      for (const QuoteWindowRow& quote : *due.rows) {
        if (auto shown = preview.Letter(job, quote, due.late); !shown) return shown;
      }
    }
  }
  preview.Summary();
  if (!fetched_all) return Fail("some of today's letters could not be fetched");
  return {};
}

}  // namespace lumo::quotes
