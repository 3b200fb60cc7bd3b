// EmailService: renders an e-mail template into an HTML message and delivers it over SMTP.
//
// One instance serves the whole process (GetEmailService), built once from the SMTP_* environment
// variables and never changed. Each SendTemplateEmail reads and parses its template file afresh from the
// e-mail template directory, so an edited letter takes effect with the next message, composes the
// message completely and only then opens a connection of its own to the mail server (SendMail). Every
// message also goes, as blind copies, to the business's own internal mailboxes.
//
// Its settings are the SMTP_* variables of the table of settings (lumo/settings): host, port, login,
// sender, the internal blind copies and three time limits. The port is any signed decimal integer there;
// whether it is a port is checked when a send connects.
//
//   const lumo::email::EmailService& mail = lumo::email::GetEmailService();
//   platform::Status st = mail.SendTemplateEmail(to, subject, "first_reminder.html", data, {}, {});
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lumo/email/email_sender.h"
#include "lumo/email/smtp_session.h"
#include "lumo/settings/settings.h"
#include "platform/base/clock.h"
#include "platform/base/error.h"
#include "platform/html_template/value.h"
#include "platform/net/conn.h"

namespace lumo::email {

// DefaultInternalBccs are the internal mailboxes used when SMTP_BCC is not set. They are placeholders in
// the reserved example.com domain, which accepts no mail: a deployment names its own with SMTP_BCC.
std::vector<std::string> DefaultInternalBccs();

// RandomMessageIdToken gives 128 random bits in hex: the left part of a Message-ID, unique to the message
// across replicas and restarts.
std::string RandomMessageIdToken();

// EmailSettings: everything an EmailService is built from.
struct EmailSettings {
  SmtpSettings smtp{};
  SmtpTimeouts timeouts{};
  std::vector<std::string> internal_bccs = DefaultInternalBccs();  // blind copies of every message
  std::string template_dir = "templates/quotes";                   // relative to the working directory
  // What makes each message its own: the time it is composed (its Date) and its Message-ID's token.
  const platform::Clock* clock = &platform::SystemClock::Instance();
  std::function<std::string()> message_id_token = RandomMessageIdToken;
  // Where failed sessions are counted by stage; nothing is counted when null.
  SmtpFailures* failures = nullptr;
};

// FormatMessageDate writes `t` as a message's Date: "Wed, 16 Dec 2026 08:00:05 +1100", in t's own offset.
std::string FormatMessageDate(const platform::Timestamp& t);

// EmailSettingsFrom builds an EmailService's settings from the mail settings of the table;
// EmailSettingsFromEnvironment from the process environment.
EmailSettings EmailSettingsFrom(const settings::Mail& mail);
EmailSettings EmailSettingsFromEnvironment();

// kErrLineBreakInHeader refuses a message whose header value or address holds a CR, LF or NUL: such a
// value could add header lines or recipients of its own (a subject taken from an enquiry title, say).
extern const platform::Error kErrLineBreakInHeader;

// ComposedEmail is a message ready for delivery: the envelope recipients in order, and the message bytes
// (header lines, an empty line, the rendered body).
struct ComposedEmail {
  std::vector<std::string> recipients;
  std::string message;
};

class EmailService final : public EmailSender {
 public:
  // The system's trusted roots are read here, once, for all the service's STARTTLS handshakes.
  explicit EmailService(EmailSettings settings)
      : settings_(std::move(settings)), tls_(platform::net::TlsClientConfig::Load()) {}

  // SendTemplateEmail renders `template_name` from the template directory with `data` (values escaped
  // for where they land in the HTML) and sends it to `to`, then `ccs`, then the internal mailboxes, then
  // `bccs`. The message carries the headers From, To, Cc (only when `ccs` is not empty), Subject, Date
  // (when it is composed, in the local zone), Message-ID (<token@the domain of the From address>),
  // MIME-Version and Content-Type, written byte for byte. Mail systems distrust a message without a Date
  // or a Message-ID, and the mail standard requires the Date. Errors:
  //   failed to parse template: <cause>     the file is missing, unreadable or not a valid template
  //   failed to execute template: <cause>   rendering failed
  //   invalid <Name> header: ..., invalid recipient address: ...   (kErrLineBreakInHeader)
  //   any error of SendMail
  // The server is contacted only after all of these checks have passed.
  platform::Status SendTemplateEmail(const std::string& to, const std::string& subject,
                                     const std::string& template_name, const platform::html_template::Value& data,
                                     const std::vector<std::string>& ccs,
                                     const std::vector<std::string>& bccs) const override;

  // ComposeTemplateEmail is SendTemplateEmail up to the delivery: the same message, the same recipients
  // and the same errors, with no connection made. It lets an operator see exactly what would go out.
  platform::Result<ComposedEmail> ComposeTemplateEmail(const std::string& to, const std::string& subject,
                                                       const std::string& template_name,
                                                       const platform::html_template::Value& data,
                                                       const std::vector<std::string>& ccs,
                                                       const std::vector<std::string>& bccs) const;

  const EmailSettings& settings() const { return settings_; }

 private:
  const EmailSettings settings_;
  const std::shared_ptr<const platform::net::TlsClientConfig> tls_;
};

// GetEmailService gives the process-wide service, built from the environment on the first call; callers
// that arrive meanwhile wait for it. Later calls never read the environment again. It counts its failed
// sessions in ProcessSmtpFailures.
const EmailService& GetEmailService();
const SmtpFailures& ProcessSmtpFailures();

// joinAddresses lists addresses separated by ", ".
std::string joinAddresses(const std::vector<std::string>& addrs);

}  // namespace lumo::email
