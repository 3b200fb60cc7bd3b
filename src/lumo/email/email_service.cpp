#include "lumo/email/email_service.h"

#include <fmt/format.h>

#include <date/date.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string_view>
#include <utility>

#include "platform/base/byte_sink.h"
#include "platform/base/context.h"
#include "platform/base/text.h"
#include "platform/dotenv/dotenv.h"
#include "platform/html_template/template.h"

namespace lumo::email {

const platform::Error kErrLineBreakInHeader = platform::Error::Sentinel("contains CR, LF or NUL");

namespace {

using platform::Fail;
using platform::Status;
using platform::Wrap;

constexpr std::int64_t kDefaultPort = 25;

// SmtpPortSetting reads SMTP_PORT as a signed decimal integer (an optional sign, then digits only) and
// gives the default when it is empty or no such number. Whether the number is a port is checked where the
// connection is made, by platform::ParsePort, as for the database's port.
std::int64_t SmtpPortSetting(std::string_view text) {
  // from_chars takes a minus sign but not a plus sign.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return kDefaultPort;
  }
  std::int64_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size()) return kDefaultPort;
  return port;
}

std::vector<std::string> AddressList(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t first = item.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    item = item.substr(first, item.find_last_not_of(" \t") - first + 1);
    out.emplace_back(item);
  }
  return out;
}

std::string Env(std::string_view key) { return platform::dotenv::GetEnv(key, ""); }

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
  return fmt::format("{:08x}{:08x}{:08x}{:08x}", bits[0], bits[1], bits[2], bits[3]);
}

std::string FormatMessageDate(const platform::Timestamp& t) {
  const auto offset_minutes = std::chrono::duration_cast<std::chrono::minutes>(t.offset()).count();
  const long long magnitude = std::llabs(offset_minutes);
  const auto local = date::floor<std::chrono::seconds>(t.Local());
  return fmt::format("{} {}{:02}{:02}", date::format("%a, %d %b %Y %H:%M:%S", local), offset_minutes < 0 ? '-' : '+',
                     magnitude / 60, magnitude % 60);
}

std::vector<std::string> DefaultInternalBccs() {
  return {"quotes-copy@example.com", "sales-archive@example.com"};
}

EmailSettings EmailSettingsFromEnvironment() {
  EmailSettings s;
  s.smtp.SMTPHost = Env("SMTP_HOST");
  s.smtp.SMTPPort = SmtpPortSetting(Env("SMTP_PORT"));
  s.smtp.Username = Env("SMTP_USER");
  s.smtp.Password = Env("SMTP_PASS");
  s.smtp.FromAddress = Env("SMTP_FROM");
  if (std::vector<std::string> bccs = AddressList(Env("SMTP_BCC")); !bccs.empty())
    s.internal_bccs = std::move(bccs);
  s.timeouts.connect = platform::dotenv::GetEnvSeconds("SMTP_CONNECT_TIMEOUT", s.timeouts.connect);
  s.timeouts.reply = platform::dotenv::GetEnvSeconds("SMTP_REPLY_TIMEOUT", s.timeouts.reply);
  s.timeouts.data = platform::dotenv::GetEnvSeconds("SMTP_DATA_TIMEOUT", s.timeouts.data);
  return s;
}

std::string joinAddresses(const std::vector<std::string>& addrs) {
  return fmt::format("{}", fmt::join(addrs, ", "));
}

platform::Result<ComposedEmail> EmailService::ComposeTemplateEmail(const std::string& to, const std::string& subject,
                                                                  const std::string& template_name,
                                                                  const platform::html_template::Value& data,
                                                                  const std::vector<std::string>& ccs,
                                                                  const std::vector<std::string>& bccs) const {
  const std::string path = fmt::format("{}/{}", settings_.template_dir, template_name);
  const std::string name = std::filesystem::path(path).filename().string();
  platform::html_template::Set letter(name);
  if (auto st = letter.ParseFile(path); !st) return Fail(Wrap("failed to parse template", st.error()));
  platform::StringSink body;
  if (auto st = letter.Execute(body, name, data); !st)
    return Fail(Wrap("failed to execute template", st.error()));

  std::vector<Header> headers = {{"From", settings_.smtp.FromAddress}, {"To", to}};
  if (!ccs.empty()) headers.push_back({"Cc", joinAddresses(ccs)});
  headers.insert(headers.end(),
                 {{"Subject", subject},
                  {"Date", FormatMessageDate(settings_.clock->Now())},
                  {"Message-ID", fmt::format("<{}@{}>", settings_.message_id_token(),
                                             MessageIdDomain(settings_.smtp.FromAddress))},
                  {"MIME-Version", "1.0"},
                  {"Content-Type", "text/html; charset=\"UTF-8\""}});
  ComposedEmail composed;
  std::vector<std::string>& recipients = composed.recipients;
  recipients = {to};
  recipients.insert(recipients.end(), ccs.begin(), ccs.end());
  recipients.insert(recipients.end(), settings_.internal_bccs.begin(), settings_.internal_bccs.end());
  recipients.insert(recipients.end(), bccs.begin(), bccs.end());

  // The values come from outside (an enquiry title becomes a subject); a line break in one would let it
  // write headers or recipients of its own.
  for (const Header& h : headers) {
    if (IsUnsafe(h.value)) return Fail(Wrap(fmt::format("invalid {} header", h.name), kErrLineBreakInHeader));
  }
  for (const std::string& address : recipients) {
    if (IsUnsafe(address)) return Fail(Wrap("invalid recipient address", kErrLineBreakInHeader));
  }

  for (const Header& h : headers) composed.message += fmt::format("{}: {}\r\n", h.name, h.value);
  composed.message += "\r\n";
  composed.message += body.str();
  return composed;
}

Status EmailService::SendTemplateEmail(const std::string& to, const std::string& subject,
                                       const std::string& template_name,
                                       const platform::html_template::Value& data,
                                       const std::vector<std::string>& ccs,
                                       const std::vector<std::string>& bccs) const {
  auto composed = ComposeTemplateEmail(to, subject, template_name, data, ccs, bccs);
  if (!composed) return Fail(composed.error());
  return SendMail(platform::Context::Background(), settings_.smtp, settings_.timeouts, *tls_, composed->recipients,
                  composed->message);
}

const EmailService& GetEmailService() {
  static const EmailService service(EmailSettingsFromEnvironment());
  return service;
}

}  // namespace lumo::email
