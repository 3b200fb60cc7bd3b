/*
 * Runs the shared delivery steps with a last step that writes each composed letter to a file. A
 * letter that cannot be composed gets an error line and the preview goes on, but a file that
 * cannot be written stops it. Since Deliver can then only return nothing, the reason is kept in
 * the EmlFiles object, where PreviewLetters looks for it after the loop.
 */
#include "lumo/quotes/letter_preview.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/base/context.h"

namespace lumo::quotes {
namespace {

using platform::Fail;
using platform::Status;

Status WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
  file.close();
  // Stream errors stick, so this one test after close covers opening, writing and the final flush.
  if (!file) return Fail(fmt::format("failed to write {}: {}", path.string(), std::strerror(errno)));
  return {};
}

}  // namespace

std::string EmlFiles::FileName(const Letter& letter) {
  // Kind and quote id together name the file, so a quote's first and second reminders stay apart,
  // while a repeated preview into the same directory overwrites its earlier file.
  return fmt::format("{}-quote-{}.eml", letter.reminderType.String(), letter.quoteID);
}

std::optional<Status> EmlFiles::Deliver(const Letter& letter) {
  // Composed as SendTemplateEmail composes it before it hands the message to the mail server, with the
  // same errors.
  auto composed = mail_.ComposeTemplateEmail(letter.recipient, letter.subject, letter.templateName,
                                             Value(letter.templateData), {}, {});
  if (!composed) return Fail(platform::Wrap("failed to send email", composed.error()));
  if (auto written = WriteFile(dir_ / FileName(letter), composed->message); !written) {
    write_error_ = written.error();
    return std::nullopt;
  }
  return Status{};
}

std::string EmlFiles::DoneLine(const Letter& letter, bool delivered) const {
  const std::string about = fmt::format("{} for quote {} to {}, \"{}\"", letter.reminderType.String(), letter.quoteID,
                                        letter.recipient, letter.subject);
  if (!delivered) return about + ": already recorded";
  return fmt::format("{}: would be sent{} ({})", about, letter.late ? " late" : "", FileName(letter));
}

Status PreviewLetters(const db::QuoteQueries& queries, const email::EmailService& mail,
                      const std::filesystem::path& dir, const PreviewSettings& settings, std::ostream& out) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A directory that already exists is no error here.
  if (ec) return Fail(fmt::format("failed to create {}: {}", dir.string(), ec.message()));

  LineSink lines(out);
  EmlFiles files(mail, dir);
  const LetterTally tally = DeliverDueLetters(queries, {settings.catch_up_days, settings.db_call}, files,
                                              platform::Context::Background(), lines);
  // Tested before the count is printed, because a write failure ends the loop early and the tally
  // would cover only part of the letters.
  if (files.WriteError()) return Fail(*files.WriteError());
  lines.Print(
      fmt::format("{} would be sent, {} already recorded, {} refused", tally.delivered, tally.recorded, tally.refused));
  // A failed fetch does not stop the other passes, so their count is printed before the preview
  // reports failure.
  if (!tally.fetched_all) return Fail("some of today's letters could not be fetched");
  return {};
}

}  // namespace lumo::quotes
