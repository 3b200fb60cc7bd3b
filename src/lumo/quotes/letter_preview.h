// Letter preview: what the next reminder run would do today, shown without sending or recording anything.
//
// The preview goes through the run's own steps (DeliverDueLetters, with the same catch-up setting): a
// letter the run would refuse gets the run's own error line, one already recorded says so, and one the run
// would send is composed by the e-mail service exactly as it would go out and written to a file of its
// own, `<Kind>-quote-<id>.eml` (the header lines, an empty line, the HTML body), which a mail program
// opens. It reads the database only and never contacts the mail server.
//
//   auto done = PreviewLetters(queries, email::GetEmailService(), "preview", {.catch_up_days = 3}, std::cout);
//   // FirstReminder for quote 1 to ava@harbourfoods.example.com, "Reminder: Quote HF-1041 Expires Soon": would be sent
//   (FirstReminder-quote-1.eml)
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "lumo/db/quotes.h"
#include "lumo/email/email_service.h"
#include "lumo/quotes/letter_delivery.h"
#include "platform/base/error.h"

namespace lumo::quotes {

// EmlFiles is the preview's last step: it composes a letter and writes it into `dir` instead of sending
// it. A file that cannot be written ends the preview.
class EmlFiles final : public LetterDelivery {
 public:
  // `mail` and `dir` must outlive the delivery.
  EmlFiles(const email::EmailService& mail, const std::filesystem::path& dir) : mail_(mail), dir_(dir) {}

  // FileName is the name of the letter's file in `dir`.
  static std::string FileName(const Letter& letter);

  // Deliver gives nothing when the file could not be written; WriteError then tells why.
  std::optional<platform::Status> Deliver(const Letter& letter) override;
  std::string DoneLine(const Letter& letter, bool delivered) const override;

  const std::optional<platform::Error>& WriteError() const { return write_error_; }

 private:
  const email::EmailService& mail_;
  const std::filesystem::path& dir_;
  std::optional<platform::Error> write_error_;
};

struct PreviewSettings {
  std::int64_t catch_up_days = 0;             // as the run's setting
  std::chrono::milliseconds db_call{30'000};  // bound on each database call
};

// PreviewLetters prints one line per due letter to `out`, then a count of each outcome, and writes the
// letters that would be sent into `dir`, which it creates if need be. It fails when a fetch failed (after
// printing the run's line for it) or a file could not be written; a letter the run would refuse is only
// its line.
platform::Status PreviewLetters(const db::QuoteQueries& queries, const email::EmailService& mail,
                                const std::filesystem::path& dir, const PreviewSettings& settings, std::ostream& out);

}  // namespace lumo::quotes
