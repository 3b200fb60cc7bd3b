// Letter preview: what the next reminder run would do today, shown without sending or recording anything.
//
// The preview makes the run's fetches, with the same catch-up setting, and looks at every due letter as
// the run would: a letter the run would refuse gets the run's own error line, one already recorded says
// so, and one the run would send is composed by the e-mail service exactly as it would go out and written
// to a file of its own, `<Kind>-quote-<id>.eml` (the header lines, an empty line, the HTML body), which a
// mail program opens. It reads the database only and never contacts the mail server.
//
//   auto done = PreviewLetters(queries, email::GetEmailService(), "preview", {.catch_up_days = 3}, std::cout);
//   // FirstReminder for quote 1 to ava@harbourfoods.example.com, "Reminder: Quote HF-1041 Expires Soon": would be sent (FirstReminder-quote-1.eml)
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>

#include "lumo/db/quotes.h"
#include "lumo/email/email_service.h"
#include "platform/base/error.h"

namespace lumo::quotes {

struct PreviewSettings {
  std::int64_t catch_up_days = 0;        // as the run's setting
  std::chrono::milliseconds db_call{30'000};  // bound on each database call
};

// PreviewLetters prints one line per due letter to `out`, then a count of each outcome, and writes the
// letters that would be sent into `dir`, which it creates if need be. It fails when a fetch failed (after
// printing the run's line for it) or a file could not be written; a letter the run would refuse is only
// its line.
platform::Status PreviewLetters(const db::QuoteQueries& queries, const email::EmailService& mail,
                                const std::filesystem::path& dir, const PreviewSettings& settings,
                                std::ostream& out);

}  // namespace lumo::quotes
