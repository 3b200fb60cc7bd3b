// Letter delivery: the steps every reminder letter goes through, and the one step in which the reminder
// run and its preview differ.
//
// Both share everything up to the last step: fetching the due letters pass by pass, refusing a letter
// the checks refuse (with its error line), and looking up whether the letter is recorded already. Only
// what then happens to the letter differs: the run sends and records it (SendAndRecord), the preview
// composes it into a file (EmlFiles), both through the same e-mail service. So whatever changes in how
// letters go out, the preview shows it.
//
//   EmlFiles files(mail, dir);
//   LetterTally tally = DeliverDueLetters(queries, {.catch_up_days = 3}, files, Context::Background(), lines);
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "lumo/db/quotes.h"
#include "lumo/quotes/due_letters.h"
#include "lumo/quotes/line_sink.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace lumo::quotes {

// HandledLetter is what became of one letter: refused by the checks, failed (its lookup or its delivery),
// found recorded, or delivered.
struct HandledLetter {
  enum Outcome { kRefused, kFailed, kRecorded, kDelivered };
  Outcome outcome;
  platform::Status status;  // why it was refused or failed
};

class LetterDelivery {
 public:
  virtual ~LetterDelivery() = default;

  // Reserve is told of every letter found, once every pass is fetched and before the first letter is
  // delivered.
  virtual void Reserve(const Letter& /*letter*/) {}

  // Deliver is the last step of a letter that passed its checks and is not recorded. Its error stands in
  // the letter's error line. Nothing means that the letter got no outcome because the delivery is to stop:
  // the letter gets no line, and no later letter is handled.
  virtual std::optional<platform::Status> Deliver(const Letter& letter) = 0;

  // DoneLine is the line of a letter that was delivered (`delivered`) or found recorded already.
  virtual std::string DoneLine(const Letter& letter, bool delivered) const = 0;

  // Passed is told of each letter that never reached Deliver, with what became of it.
  virtual void Passed(const Letter& /*letter*/, const HandledLetter& /*handled*/) {}
};

// LetterRecorded tells whether a reminder of the letter's kind is recorded for its quote, looked up under
// `ctx` and `limit`.
platform::Result<bool> LetterRecorded(const db::QuoteQueries& queries, const platform::Context& ctx,
                                      std::chrono::milliseconds limit, const Letter& letter);

// HandleLetter checks the letter, looks it up under `ctx` and `limit`, and hands it to `delivery` unless
// it was refused or is recorded already. Nothing when the delivery gave nothing.
std::optional<HandledLetter> HandleLetter(const db::QuoteQueries& queries, const platform::Context& ctx,
                                          std::chrono::milliseconds limit, const Letter& letter,
                                          LetterDelivery& delivery);

struct DueLetterSettings {
  std::int64_t catch_up_days = 0;             // see FetchDueLetters
  std::chrono::milliseconds db_call{30'000};  // bound on each database call
};

// LetterTally counts what became of the letters of one pass through the due letters.
struct LetterTally {
  int delivered = 0;
  int recorded = 0;
  int refused = 0;  // refused by the checks, or failed
  bool fetched_all = true;
};

// DeliverDueLetters fetches every pass of reminderJobs, lets `delivery` reserve every letter found, then
// handles the letters pass by pass, each under a context of its own, so that a letter once started is
// finished. It prints a line for each letter and each failed fetch, in the order of the passes. It stops
// before a fetch or a letter once `stop` has ended, and when the delivery gives nothing.
LetterTally DeliverDueLetters(const db::QuoteQueries& queries, const DueLetterSettings& settings,
                              LetterDelivery& delivery, const platform::Context& stop, LineSink& lines);

}  // namespace lumo::quotes
