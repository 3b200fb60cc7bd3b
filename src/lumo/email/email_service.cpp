/*
 * Turns mail settings and a template into a finished message and hands it to SendMail.
 * ComposeTemplateEmail does the work that needs no network: it renders the body, builds the
 * headers and the recipient list, checks both and joins the bytes. SendTemplateEmail adds the
 * delivery. GetEmailService builds the shared instance on first use and points it at the
 * process-wide failure counts.
 */
#include "lumo/email/email_service.h"

#include <date/date.h>
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string_view>
#include <utility>

#include "lumo/settings/settings.h"
#include "platform/base/byte_sink.h"
#include "platform/base/context.h"
#include "platform/base/text.h"
#include "platform/html_template/template.h"

namespace lumo::email {

// Both checks in ComposeTemplateEmail wrap this one value, so a refused header and a refused
// address have the same cause.
const platform::Error kErrLineBreakInHeader = platform::Error::Sentinel("contains CR, LF or NUL");

namespace {

using platform::Fail;
using platform::Status;
using platform::Wrap;

// The length 3 is needed: built from the bare literal, the view would end at the NUL and the
// search would miss that character.
bool IsUnsafe(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

struct Header {
  std::string_view name;
  std::string value;
};

// MessageIdDomain is the right part of a Message-ID: the domain of the sender's address, so the identity
// is one the sender's own domain vouches for; "localhost" when the address has none.
std::string_view MessageIdDomain(std::string_view from) {
  const std::size_t at = from.rfind('@');
  if (at == std::string_view::npos || at + 1 == from.size()) return "localhost";
  return from.substr(at + 1);
}

}  // namespace

std::string RandomMessageIdToken() {
  std::random_device random;  // the kernel's random source
  std::array<std::uint32_t, 4> bits;
  for (std::uint32_t& word : bits) word = random();
  // Each word is padded to eight digits, so the token is 32 characters long whatever the bits:
  // 0x2a becomes 0000002a.
  return fmt::format("{:08x}{:08x}{:08x}{:08x}", bits[0], bits[1], bits[2], bits[3]);
}

std::string FormatMessageDate(const platform::Timestamp& t) {
  const auto offset_minutes = std::chrono::duration_cast<std::chrono::minutes>(t.offset()).count();
  // The sign is written apart from the digits, or an offset under an hour would lose it: -30
  // minutes has 0 hours and must read -0030. An offset of 660 gives +1100.
  const long long magnitude = std::llabs(offset_minutes);
  // Cut to whole seconds because %S would otherwise print the fraction as well.
  const auto local = date::floor<std::chrono::seconds>(t.Local());
  return fmt::format("{} {}{:02}{:02}", date::format("%a, %d %b %Y %H:%M:%S", local), offset_minutes < 0 ? '-' : '+',
                     magnitude / 60, magnitude % 60);
}

std::vector<std::string> DefaultInternalBccs() {
  // The lookup finds nothing for any name, so ReadMail falls back on its own default and the
  // environment plays no part.
  return settings::ReadMail([](std::string_view) { return std::string(); }).bccs;
}

EmailSettings EmailSettingsFrom(const settings::Mail& mail) {
  // The template directory, clock, token source and failure counts are not mail settings and keep
  // the defaults of EmailSettings.
  EmailSettings s;
  s.smtp.SMTPHost = mail.host;
  s.smtp.SMTPPort = mail.port;
  s.smtp.Username = mail.user;
  s.smtp.Password = mail.password;
  s.smtp.FromAddress = mail.from;
  s.internal_bccs = mail.bccs;
  s.timeouts.connect = mail.connect_timeout;
  s.timeouts.reply = mail.reply_timeout;
  s.timeouts.data = mail.data_timeout;
  return s;
}

EmailSettings EmailSettingsFromEnvironment() { return EmailSettingsFrom(settings::ReadMail(settings::Environment())); }

std::string joinAddresses(const std::vector<std::string>& addrs) { return fmt::format("{}", fmt::join(addrs, ", ")); }

platform::Result<ComposedEmail> EmailService::ComposeTemplateEmail(const std::string& to, const std::string& subject,
                                                                   const std::string& template_name,
                                                                   const platform::html_template::Value& data,
                                                                   const std::vector<std::string>& ccs,
                                                                   const std::vector<std::string>& bccs) const {
  const std::string path = fmt::format("{}/{}", settings_.template_dir, template_name);
  // The template is named and executed by its bare file name: "x/first_reminder.html" runs as
  // "first_reminder.html".
  const std::string name = std::filesystem::path(path).filename().string();
  platform::html_template::Set letter(name);
  if (auto st = letter.ParseFile(path); !st) return Fail(Wrap("failed to parse template", st.error()));
  // Rendered into memory, so a template that fails halfway leaves no partial message.
  platform::StringSink body;
  if (auto st = letter.Execute(body, name, data); !st) return Fail(Wrap("failed to execute template", st.error()));

  // Blind copies get no header, here or below; they appear only in the recipient list.
  std::vector<Header> headers = {{"From", settings_.smtp.FromAddress}, {"To", to}};
  if (!ccs.empty()) headers.push_back({"Cc", joinAddresses(ccs)});
  headers.insert(headers.end(), {{"Subject", subject},
                                 {"Date", FormatMessageDate(settings_.clock->Now())},
                                 {"Message-ID", fmt::format("<{}@{}>", settings_.message_id_token(),
                                                            MessageIdDomain(settings_.smtp.FromAddress))},
                                 {"MIME-Version", "1.0"},
                                 {"Content-Type", "text/html; charset=\"UTF-8\""}});
  ComposedEmail composed;
  std::vector<std::string>& recipients = composed.recipients;
  // The envelope order is to, ccs, internal mailboxes, bccs. Repeats are kept, so an address in
  // two of the lists is listed twice.
  recipients = {to};
  recipients.insert(recipients.end(), ccs.begin(), ccs.end());
  recipients.insert(recipients.end(), settings_.internal_bccs.begin(), settings_.internal_bccs.end());
  recipients.insert(recipients.end(), bccs.begin(), bccs.end());

  // The values come from outside (an enquiry title becomes a subject); a line break in one would let it
  // write headers or recipients of its own.
  for (const Header& h : headers) {
    if (IsUnsafe(h.value)) return Fail(Wrap(fmt::format("invalid {} header", h.name), kErrLineBreakInHeader));
  }
  // Blind copies stand in no header, so this loop is the only check they get.
  for (const std::string& address : recipients) {
    if (IsUnsafe(address)) return Fail(Wrap("invalid recipient address", kErrLineBreakInHeader));
  }

  for (const Header& h : headers) composed.message += fmt::format("{}: {}\r\n", h.name, h.value);
  // The empty line ends the headers; what follows is the body.
  composed.message += "\r\n";
  composed.message += body.str();
  return composed;
}

Status EmailService::SendTemplateEmail(const std::string& to, const std::string& subject,
                                       const std::string& template_name, const platform::html_template::Value& data,
                                       const std::vector<std::string>& ccs,
                                       const std::vector<std::string>& bccs) const {
  auto composed = ComposeTemplateEmail(to, subject, template_name, data, ccs, bccs);
  if (!composed) return Fail(composed.error());
  // The background context carries no caller's deadline or cancellation, so the time limits passed
  // are those of the settings.
  return SendMail(platform::Context::Background(), settings_.smtp, settings_.timeouts, *tls_, composed->recipients,
                  composed->message, settings_.failures);
}

namespace {
// Constant-initialised: counting needs nothing built first.
SmtpFailures process_failures;
}  // namespace

const EmailService& GetEmailService() {
  // The settings are const once inside the service, so the failure counts have to be attached
  // before it is constructed.
  static const EmailService service([] {
    EmailSettings settings = EmailSettingsFromEnvironment();
    settings.failures = &process_failures;
    return settings;
  }());
  return service;
}

const SmtpFailures& ProcessSmtpFailures() { return process_failures; }

}  // namespace lumo::email
