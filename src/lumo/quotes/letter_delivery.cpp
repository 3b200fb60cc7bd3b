/*
 * Takes the due letters from fetch to printed line, leaving the last step to the LetterDelivery it
 * is given. DeliverDueLetters first gathers all passes, then reserves their letters, then puts
 * each through HandleLetter, which checks it, looks it up and delivers it. The outcome that comes
 * back picks the counter and the line. An empty result ends the whole loop, whereas an error costs
 * only that one letter.
 */
#include "lumo/quotes/letter_delivery.h"

#include <vector>

namespace lumo::quotes {

using platform::Context;

platform::Result<bool> LetterRecorded(const db::QuoteQueries& queries, const Context& ctx,
                                      std::chrono::milliseconds limit, const Letter& letter) {
  auto [call, cancel] = Context::WithTimeout(ctx, limit);
  auto existing =
      queries.GetQuoteRemindersByType(call, {letter.quoteID, static_cast<std::int32_t>(letter.reminderType.value())});
  if (!existing) return platform::Fail(platform::Wrap("failed to check existing reminders", existing.error()));
  return !existing->empty();
}

std::optional<HandledLetter> HandleLetter(const db::QuoteQueries& queries, const Context& ctx,
                                          std::chrono::milliseconds limit, const Letter& letter,
                                          LetterDelivery& delivery) {
  // Reports letters that end before Deliver, so the delivery can drop whatever it reserved for
  // them; the returns after Deliver bypass it.
  const auto passed = [&](HandledLetter handled) {
    delivery.Passed(letter, handled);
    return handled;
  };
  if (auto checked = CheckLetter(letter.recipient, &letter.templateData, letter.reminderType); !checked) {
    return passed({HandledLetter::kRefused, checked});
  }
  auto recorded = LetterRecorded(queries, ctx, limit, letter);
  // A failed lookup must not count as "not recorded", or a letter already sent could go out twice.
  if (!recorded) return passed({HandledLetter::kFailed, platform::Fail(recorded.error())});
  if (*recorded) return passed({HandledLetter::kRecorded, {}});
  const std::optional<platform::Status> delivered = delivery.Deliver(letter);
  if (!delivered) return std::nullopt;
  if (!*delivered) return HandledLetter{HandledLetter::kFailed, *delivered};
  return HandledLetter{HandledLetter::kDelivered, {}};
}

LetterTally DeliverDueLetters(const db::QuoteQueries& queries, const DueLetterSettings& settings,
                              LetterDelivery& delivery, const Context& stop, LineSink& lines) {
  LetterTally tally;
  // Every pass is fetched and every letter reserved before the first is delivered, so that a run the mail
  // server holds up holds all its letters, and later runs report them rather than send them into the same
  // stall. The lines still come pass by pass.
  std::vector<DueLetters> passes;
  for (const quoteReminderJob& job : reminderJobs) {
    // Stopping here leaves nothing to undo, since no letter has been reserved yet.
    if (stop.Done()) return tally;
    for (DueLetters& due : FetchDueLetters(queries, job, settings.catch_up_days, settings.db_call)) {
      passes.push_back(std::move(due));
    }
  }
  for (const DueLetters& due : passes) {
    // A failed fetch has no letters to reserve. Its error line waits for the loop below, and the
    // other passes go ahead.
    if (!due.letters) continue;
    for (const Letter& letter : *due.letters) delivery.Reserve(letter);
  }
  for (const DueLetters& due : passes) {
    if (!due.letters) {
      tally.fetched_all = false;
      lines.Print(FetchErrorLine(*due.job, due.letters.error()));
      continue;
    }
    for (const Letter& letter : *due.letters) {
      if (stop.Done()) return tally;
      // The letter gets a background context, not `stop`: a stop that arrives midway takes effect
      // at the check before the next letter, and cannot cut off this one's lookup.
      const std::optional<HandledLetter> handled =
          HandleLetter(queries, Context::Background(), settings.db_call, letter, delivery);
      if (!handled) return tally;
      switch (handled->outcome) {
        case HandledLetter::kRefused:
        case HandledLetter::kFailed:
          // Failures are counted here too: one refused letter and one failed lookup give refused =
          // 2. Both outcomes carry an error in `status`, which the line below relies on.
          ++tally.refused;
          lines.Print(SendErrorLine(letter, handled->status.error()));
          break;
        case HandledLetter::kRecorded:
          ++tally.recorded;
          lines.Print(delivery.DoneLine(letter, /*delivered=*/false));
          break;
        case HandledLetter::kDelivered:
          ++tally.delivered;
          lines.Print(delivery.DoneLine(letter, /*delivered=*/true));
          break;
      }
    }
  }
  return tally;
}

}  // namespace lumo::quotes
